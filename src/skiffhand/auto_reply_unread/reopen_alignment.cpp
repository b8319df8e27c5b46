#include "skiffhand/auto_reply_unread/reopen_alignment.h"

#include <algorithm>

namespace skiffhand::auto_reply {

ReopenAlignment align_reopened_rows(const std::vector<QString>& shown, const std::vector<QString>& before) {
    const int n = static_cast<int>(shown.size());
    const int b = static_cast<int>(before.size());
    ReopenAlignment out;
    out.noted.assign(n, -1);
    out.old.assign(n, false);
    if (b == 0) return out;
    // Messages that came meanwhile can only be below the old ones: the fewest trailing rows
    // after which the shown rows end the way the old ones did (their last five texts).
    int fresh = -1;
    for (int k = 0; k < n && fresh < 0; ++k) {
        const int m = std::min({n - k, b, 5});
        bool same = true;
        for (int i = 0; i < m && same; ++i) same = shown[n - k - m + i] == before[b - m + i];
        if (same) fresh = k;
    }
    if (fresh >= 0) {
        out.in_place = true;
        for (int i = 0; i < n - fresh; ++i) out.old[i] = true;
        for (int i = n - fresh - 1, j = b - 1; i >= 0 && j >= 0 && shown[i] == before[j]; --i, --j) out.noted[i] = j;
        return out;
    }
    // Not in place (a row recalled or changed meanwhile, or the old rows pushed out of the
    // window): from the first shown row that is one of the old ones, the shown rows are taken
    // for old ones as long as they follow in the old order; the first that does not, and all
    // below it, may have come meanwhile. Rows above the first match are left alone too.
    int j = 0;
    bool started = false;
    for (int i = 0; i < n; ++i) {
        int found = -1;
        for (int t = j; t < b && found < 0; ++t)
            if (before[t] == shown[i]) found = t;
        if (found < 0) {
            if (started) break;
            continue;
        }
        started = true;
        out.noted[i] = found;
        out.old[i] = true;
        j = found + 1;
    }
    return out;
}

}  // namespace skiffhand::auto_reply
