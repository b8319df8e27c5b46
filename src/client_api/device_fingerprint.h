#pragma once
// The device id derived from the machine's identifiers: registry MachineGuid and the board and
// BIOS serial numbers. Only Windows answers these; elsewhere the fingerprint is empty and the
// client falls back to a random id kept in its state file.
#include <QString>

#include <memory>

namespace loomwright::platform {
class SystemServices;
}

namespace quaystone {

// MachineGuid under HKLM\SOFTWARE\Microsoft\Cryptography, then the WOW6432Node key; "" when
// neither gives a non-blank value.
QString read_machine_guid(loomwright::platform::SystemServices& system);

// One hardware value through `wmic`, then PowerShell (6 s each); "" when nothing usable comes back.
QString query_hardware_value(loomwright::platform::SystemServices& system, const QString& wmi_class,
                             const QString& property);

// The candidate value of command output: trimmed non-empty lines, the text after the first "="
// when a line holds one; placeholder serials are skipped. "" when no line qualifies.
QString pick_hardware_value(const QString& output);

// "winfp-" + SHA-256 hex of "guid|board|bios" (blank parts left out), or "" when all are blank.
QString fingerprint_from_parts(const QString& machine_guid, const QString& board_serial,
                               const QString& bios_serial);

// Longest the whole fingerprint step may take: the registry reads and the four commands of up to
// 6 s each, with room to spare.
constexpr double FINGERPRINT_BUDGET_S = 30.0;

QString resolve_device_fingerprint_id(loomwright::platform::SystemServices& system);
// The same, given up ("") after `budget_s` seconds; a Ctrl+C meanwhile (the interrupt flag)
// throws tallowmere::KeyboardInterrupt at once.
QString resolve_device_fingerprint_within(std::shared_ptr<loomwright::platform::SystemServices> system,
                                          double budget_s);
// Through the system services handed to the client (client_platform.h) within
// FINGERPRINT_BUDGET_S; "" without them or without an answer.
QString resolve_device_fingerprint_id();

}  // namespace quaystone
