#pragma once
// UI Automation runtime ids: sequences of integers; an empty id counts as absent.
#include <QString>
#include <QStringList>

#include <vector>

namespace tallowmere {

using RuntimeId = std::vector<int>;

// "(42,1234,5)" or "None" when absent; the form used in log lines and memory keys.
inline QString runtime_id_text(const RuntimeId& id) {
    if (id.empty()) return QStringLiteral("None");
    QStringList parts;
    for (int v : id) parts << QString::number(v);
    return "(" + parts.join(',') + ")";
}

}  // namespace tallowmere
