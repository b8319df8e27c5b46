// The device fingerprint through the platform's registry and command services.
#include "client_api/device_fingerprint.h"
#include "common/clock.h"
#include "common/text_utils.h"
#include "loomwright/platform/none/none_platform.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using namespace quaystone;
namespace lp = loomwright::platform;

namespace {

// A machine with scripted registry values and command outputs. A command without a script cannot
// be started.
class ScriptedMachine : public lp::NoneSystemServices {
public:
    ScriptedMachine() : NoneSystemServices(counters_) {}
    // The value "<error>" is a marker that makes the read throw.
    std::map<std::string, std::string> registry;          // key -> MachineGuid
    std::map<std::string, lp::CommandResult> commands;    // argv joined by " " -> result
    std::vector<std::string> ran;

protected:
    std::optional<std::string> do_registry_string(lp::RegistryHive hive, const std::string& key,
                                                  const std::string& value) override {
        // Any other hive or value name reads as absent, so a lookup in the wrong place ends in a
        // different fingerprint.
        if (hive != lp::RegistryHive::LocalMachine || value != "MachineGuid") return std::nullopt;
        auto it = registry.find(key);
        if (it == registry.end()) return std::nullopt;
        if (it->second == "<error>") throw lp::PlatformError("access denied");
        return it->second;
    }
    lp::CommandResult do_run_command(const std::vector<std::string>& argv, double timeout_s) override {
        std::string line;
        // Arguments are joined by single spaces with none in front; the result must equal a key of
        // commands exactly, including case.
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        ran.push_back(line);
        EXPECT_EQ(timeout_s, 6.0);
        auto it = commands.find(line);
        if (it == commands.end()) throw lp::PlatformError("not found");
        return it->second;
    }

private:
    lp::CallCounters counters_;  // constructed before the facet uses it: only its address is taken
};

const std::string KEY = "SOFTWARE\\Microsoft\\Cryptography";
// The 32-bit registry view on 64-bit Windows, scripted as the second place to find the GUID.
const std::string WOW_KEY = "SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography";
const std::string WMIC_BOARD = "wmic BaseBoard get SerialNumber /value";
// The joined text hides where one argument ends and the next begins, so the tests do not check
// that split.
const std::string PS_BOARD = "powershell -NoProfile -Command (Get-CimInstance -ClassName Win32_BaseBoard).SerialNumber";
const std::string WMIC_BIOS = "wmic BIOS get SerialNumber /value";
const std::string PS_BIOS = "powershell -NoProfile -Command (Get-CimInstance -ClassName Win32_BIOS).SerialNumber";

// The exit code is zero even for a timed-out result, so timed_out alone marks the output as
// unusable.
lp::CommandResult output(const std::string& text, bool timed_out = false) {
    lp::CommandResult r;
    r.exit_code = 0;
    r.output = text;
    r.timed_out = timed_out;
    return r;
}

// The prefix has 6 characters and a SHA-256 in hex has 64, which gives the 70 checked below.
QString fp(const QString& joined) { return QStringLiteral("winfp-") + tallowmere::sha256_hex(joined); }

TEST(DeviceFingerprint, CombinesGuidAndSerialsFromTheFirstUsableSource) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> registry;
        std::map<std::string, lp::CommandResult> commands;
        QString expected;
    };
    std::string utf16_wmic;
    // Each character is followed by a zero byte, giving UTF-16LE without a byte order mark. The
    // braces build a two-character string; a plain C string would end at the zero.
    for (char c : std::string("\r\n\r\nSerialNumber=U16\r\n")) utf16_wmic += std::string{c, '\0'};
    // Values are trimmed, and a blank, a placeholder, an error or a timeout moves on to the next
    // source. In the second row the blank GUID leads to the WOW key and the board placeholders to
    // PowerShell; both BIOS sources fail, so the text is "guid-2|PS-BOARD" without a trailing bar.
    // In the third, "LATE" is ignored because its command timed out, and only "U16" is left. With
    // no part at all the result is an empty string, not the hash of one.
    const std::vector<Case> cases = {
        {"all three", {{KEY, " guid-1 "}},
         {{WMIC_BOARD, output("\r\n\r\nSerialNumber=BOARD1\r\n\r\n")}, {WMIC_BIOS, output("SerialNumber = BIOS1\n")}},
         fp(QStringLiteral("guid-1|BOARD1|BIOS1"))},
        {"WOW key after a blank one, PowerShell after placeholders", {{KEY, "  "}, {WOW_KEY, "guid-2"}},
         {{WMIC_BOARD, output("SerialNumber=To be filled by O.E.M.\r\nSerialNumber=Default string\r\n")},
          {PS_BOARD, output("PS-BOARD\r\n")},
          {WMIC_BIOS, output("", false)},
          {PS_BIOS, output("System Serial Number\n")}},
         fp(QStringLiteral("guid-2|PS-BOARD"))},
        {"unreadable key, timed-out wmic, UTF-16 output", {{KEY, "<error>"}},
         {{WMIC_BOARD, output("SerialNumber=LATE", true)}, {PS_BOARD, output("   \r\n")},
          {WMIC_BIOS, output(utf16_wmic)}},
         fp(QStringLiteral("U16"))},
        {"nothing anywhere (not Windows)", {}, {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMachine machine;
        machine.registry = c.registry;
        machine.commands = c.commands;
        const QString id = resolve_device_fingerprint_id(machine);
        EXPECT_EQ(id, c.expected);
        if (!id.isEmpty()) {
            EXPECT_EQ(id.size(), 70);
        }
    }
}

TEST(DeviceFingerprint, TheNoneBackendGivesAnEmptyFingerprint) {
    QTemporaryDir dir;
    lp::NonePlatform none(dir.path().toStdString());
    EXPECT_EQ(resolve_device_fingerprint_id(none.system()), QString());
}

}  // namespace

namespace {

// A backend that does not answer: each registry read waits until `answer` is set.
class HungMachine : public lp::NoneSystemServices {
public:
    HungMachine() : NoneSystemServices(counters_) {}
    // Atomic, because the test sets it while the hanging read polls it on another thread.
    std::atomic<bool> answer{false};
    std::atomic<int> finished{0};

protected:
    std::optional<std::string> do_registry_string(lp::RegistryHive, const std::string&, const std::string&) override {
        // The wait is bounded: 600 rounds of 50 ms are about 30 seconds, so a read that is never
        // released still ends.
        for (int i = 0; i < 600 && !answer; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++finished;
        return std::string("guid");
    }

private:
    lp::CallCounters counters_;  // only its address is taken before it is built
};

}  // namespace

TEST(DeviceFingerprint, AHungBackendIsGivenUpOnAfterTheBudget) {
    // Held by shared_ptr because the read that was given up on can still be using the machine when
    // the test returns.
    auto machine = std::make_shared<HungMachine>();
    EXPECT_EQ(resolve_device_fingerprint_within(machine, 0.3), QString());
    EXPECT_EQ(machine->finished.load(), 0);  // given up while the first call still hung
    // Releases the waiting read, which notices at its next 50 ms poll.
    machine->answer = true;
}

TEST(DeviceFingerprint, CtrlCInterruptsAHungFingerprintStep) {
    auto machine = std::make_shared<HungMachine>();
    std::thread ctrl_c([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        tallowmere::raise_interrupt_flag();
    });
    // The budget of 60 seconds is longer than the read's own limit of about 30, so leaving early
    // can be due only to the interrupt raised after 200 ms.
    EXPECT_THROW(resolve_device_fingerprint_within(machine, 60.0), tallowmere::KeyboardInterrupt);
    ctrl_c.join();
    // Zero shows that the exception came without waiting for the hanging read to return.
    EXPECT_EQ(machine->finished.load(), 0);
    EXPECT_FALSE(tallowmere::interrupt_pending());  // consumed by the interrupt it raised
    machine->answer = true;
}
