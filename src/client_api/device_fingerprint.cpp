/*
 * Derives a device id by hashing the registry machine GUID together with the board and BIOS serial
 * numbers. The overload without arguments takes the client's system services and runs the lookups
 * on a separate thread, while the calling thread watches the time budget and the interrupt flag.
 * Each lookup answers with an empty string when it finds nothing usable, and
 * fingerprint_from_parts leaves such parts out. An empty final result therefore means that no
 * identifier was found or that time ran out.
 */
#include "client_api/device_fingerprint.h"

#include "client_api/client_platform.h"
#include "common/clock.h"
#include "common/text_utils.h"
#include "loomwright/platform/system_services.h"

#include <QRegularExpression>
#include <QStringList>

#include <chrono>
#include <future>
#include <thread>

namespace quaystone {

using loomwright::platform::SystemServices;
using tallowmere::trim_text;

namespace {

// Limit for one command, not for one value. Four commands may run in turn, so raising it must keep
// 4 x 6 = 24 s below FINGERPRINT_BUDGET_S.
constexpr double HARDWARE_QUERY_TIMEOUT_S = 6.0;

// Command output as text: wmic writes UTF-16 when its output is redirected on some systems.
QString decode_output(const std::string& bytes) {
    // Two signs of little-endian UTF-16 are accepted: the byte order mark FF FE, or a non-zero
    // first byte followed by a zero one, as in "S" stored as 53 00.
    const bool utf16 = (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                        static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                       (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0');
    if (utf16) {
        // The mark is kept out of the text, and the integer division drops an odd last byte: 9
        // bytes with a mark give (9 - 2) / 2 = 3 code units.
        size_t skip = static_cast<unsigned char>(bytes[0]) == 0xFF ? 2 : 0;
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + skip),
                                  static_cast<int>((bytes.size() - skip) / 2));
    }
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

QString read_machine_guid(SystemServices& system) {
    for (const char* key : {"SOFTWARE\\Microsoft\\Cryptography",
                            "SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography"}) {
        try {
            const auto value =
                system.registry_string(loomwright::platform::RegistryHive::LocalMachine, key,
                                       "MachineGuid");
            if (value) {
                const QString guid = trim_text(QString::fromStdString(*value));
                // A blank value does not end the search; the next key still gets its turn.
                if (!guid.isEmpty()) return guid;
            }
        } catch (const std::exception&) {
            // An unreadable key moves on to the next.
        }
    }
    return QString();
}

// Serves both command formats: wmic's "SerialNumber=ABC" yields "ABC", while a bare line from
// PowerShell is taken whole. "SerialNumber=" yields an empty candidate and the search goes on.
QString pick_hardware_value(const QString& output) {
    static const QStringList PLACEHOLDERS = {QStringLiteral("Default string"),
                                             QStringLiteral("System Serial Number"),
                                             QStringLiteral("To be filled by O.E.M.")};
    for (const QString& raw : output.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        const QString line = trim_text(raw);
        if (line.isEmpty()) continue;
        // Cutting at the first "=" keeps later ones in the value: "SerialNumber=A=B" gives "A=B".
        const int eq = line.indexOf(QLatin1Char('='));
        const QString candidate = eq >= 0 ? trim_text(line.mid(eq + 1)) : line;
        if (!candidate.isEmpty() && !PLACEHOLDERS.contains(candidate)) return candidate;
    }
    return QString();
}

QString query_hardware_value(SystemServices& system, const QString& wmi_class, const QString& property) {
    const std::vector<std::vector<std::string>> commands = {
        {"wmic", wmi_class.toStdString(), "get", property.toStdString(), "/value"},
        {"powershell", "-NoProfile", "-Command",
         QStringLiteral("(Get-CimInstance -ClassName Win32_%1).%2").arg(wmi_class, property).toStdString()},
    };
    // PowerShell runs only if wmic could not start, timed out or gave nothing usable. For
    // "BaseBoard" wmic gets the name as it is, while PowerShell queries Win32_BaseBoard.
    for (const auto& argv : commands) {
        loomwright::platform::CommandResult result;
        try {
            result = system.run_command(argv, HARDWARE_QUERY_TIMEOUT_S);
        } catch (const std::exception&) {
            continue;  // not startable here (no such command, or no command support at all)
        }
        if (result.timed_out) continue;
        const QString output = trim_text(decode_output(result.output));
        if (output.isEmpty()) continue;
        const QString value = pick_hardware_value(output);
        if (!value.isEmpty()) return value;
    }
    return QString();
}

// The order of the parts and the "|" between them belong to the id: changing either gives existing
// machines a new one. With GUID "G", no board serial and BIOS serial "B", the hashed text is
// "G|B".
QString fingerprint_from_parts(const QString& machine_guid, const QString& board_serial,
                               const QString& bios_serial) {
    QStringList parts;
    for (const QString& part : {machine_guid, board_serial, bios_serial}) {
        const QString trimmed = trim_text(part);
        if (!trimmed.isEmpty()) parts << trimmed;
    }
    // Hashing an empty list would give one identical id to each machine without identifiers.
    if (parts.isEmpty()) return QString();
    return QStringLiteral("winfp-") + tallowmere::sha256_hex(parts.join(QLatin1Char('|')));
}

// The lookups are arguments of one call, so C++ does not fix the order in which they run; none may
// come to depend on another.
QString resolve_device_fingerprint_id(SystemServices& system) {
    return fingerprint_from_parts(read_machine_guid(system),
                                  query_hardware_value(system, QStringLiteral("BaseBoard"),
                                                       QStringLiteral("SerialNumber")),
                                  query_hardware_value(system, QStringLiteral("BIOS"),
                                                       QStringLiteral("SerialNumber")));
}

QString resolve_device_fingerprint_within(std::shared_ptr<SystemServices> system, double budget_s) {
    if (!system) return QString();
    // The calls run on a thread of their own, holding the system services, so that a backend that does
    // not answer (a hung simulator: each call waits for its reply time-out) neither holds start-up
    // beyond the budget nor hides Ctrl+C. A step given up on finishes in the background, unused.
    auto task = std::make_shared<std::packaged_task<QString()>>(
        [system] { return resolve_device_fingerprint_id(*system); });
    std::future<QString> result = task->get_future();
    // The thread keeps its own reference to the task. The future of a packaged_task does not block
    // when destroyed, as one from std::async may, so an early return really returns.
    std::thread([task] { (*task)(); }).detach();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, budget_s)));
    // The deadline is checked after a wait, so even a budget of 0 allows one slice of 50 ms.
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (tallowmere::take_interrupt_flag()) throw tallowmere::KeyboardInterrupt();
        if (std::chrono::steady_clock::now() >= deadline) return QString();
    }
    // Rethrows here whatever exception ended the lookups on the other thread.
    return result.get();
}

QString resolve_device_fingerprint_id() {
    return resolve_device_fingerprint_within(client_platform().system, FINGERPRINT_BUDGET_S);
}

}  // namespace quaystone
