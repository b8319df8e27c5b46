#pragma once
// UI Automation runtime ids: sequences of integers; an empty id counts as absent.
#include <QString>
#include <QStringList>

#include <vector>

namespace tallowmere {

using RuntimeId = std::vector<int>;

// "42,1234,5": the integers joined by commas (empty for an absent id).
inline QString runtime_id_joined(const RuntimeId& id) {
    QStringList parts;
    for (int v : id) parts << QString::number(v);
    return parts.join(',');
}

// "(42,1234,5)" or "None" when absent; the form used in log lines.
inline QString runtime_id_text(const RuntimeId& id) {
    return id.empty() ? QStringLiteral("None") : "(" + runtime_id_joined(id) + ")";
}

}  // namespace tallowmere
