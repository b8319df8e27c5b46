#pragma once
// How the other party's rows a chat shows after it was opened again (their texts, oldest first)
// line up with the rows noted when the robot left it (`before`, oldest first). A pure function.
#include <QString>

#include <vector>

namespace skiffhand::auto_reply {

struct ReopenAlignment {
    std::vector<int> noted;  // per shown row: the index in `before` of the row it is, or -1
    std::vector<bool> old;   // per shown row: there before the chat was left
    bool in_place = false;   // the newest noted rows were found together, with only new rows below
};
// In place, every row above the new ones is old. Otherwise only the shown rows that follow the
// noted ones in their order, from the first one found, are old: the first that does not and all
// below it may have come meanwhile (and rows above the first match are not taken for old either).
ReopenAlignment align_reopened_rows(const std::vector<QString>& shown, const std::vector<QString>& before);

}  // namespace skiffhand::auto_reply
