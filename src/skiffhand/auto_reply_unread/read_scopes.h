#pragma once
// Reads reused while one polling cycle runs. A CycleReads lives on the stack of the cycle: while it
// exists, whether the open chat (by its title) shows the group label and on which side a row's
// bubble sits (by the row's runtime id, its name and horizontal extent) are read once. A runtime id
// alone does not name a message: WeChat's list recycles its item views, so after a scroll or a chat
// switch the id of a peer's row can come back on one of the account's own bubbles. Outside a cycle
// nothing is kept and every look reads afresh.
#include "common/runtime_id.h"

#include <QHash>
#include <QString>

#include <map>
#include <optional>
#include <tuple>

namespace skiffhand::auto_reply {

struct AutoReplyContext;

enum class BubbleSide { Own, Peer, Unreadable };

class CycleReads {
public:
    // (row runtime id, row name, row left, row right, list left, list right)
    using RowKey = std::tuple<tallowmere::RuntimeId, QString, int, int, int, int>;

    // Registers itself as the context's reads of the cycle until destroyed.
    explicit CycleReads(AutoReplyContext& ctx);
    ~CycleReads();
    CycleReads(const CycleReads&) = delete;
    CycleReads& operator=(const CycleReads&) = delete;

    std::optional<bool> group_label(const QString& title) const {
        const auto it = group_label_.constFind(title);
        if (it == group_label_.constEnd()) return std::nullopt;
        return *it;
    }
    void note_group_label(const QString& title, bool shown) { group_label_.insert(title, shown); }

    std::optional<BubbleSide> bubble_side(const RowKey& key) const {
        const auto it = bubble_side_.find(key);
        if (it == bubble_side_.end()) return std::nullopt;
        return it->second;
    }
    void note_bubble_side(const RowKey& key, BubbleSide side) { bubble_side_.emplace(key, side); }

private:
    AutoReplyContext& ctx_;
    CycleReads* outer_;
    QHash<QString, bool> group_label_;
    std::map<RowKey, BubbleSide> bubble_side_;
};

}  // namespace skiffhand::auto_reply
