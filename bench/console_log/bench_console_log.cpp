// The run log under load: 100,000 lines reach the console window's append_log from another
// thread, as fast as the thread can emit (a burst) and paced like a busy robot (50 lines every
// 10 ms), once through the log channel in-process robots use and once as one queued signal per
// line straight into append_log. Reports lines per second, the longest time the UI
// thread did not get back to its event loop (measured by a 2 ms timer), and resident memory as
// the view fills up to its line limit and beyond.
#include "client_api/client.h"
#include "loomwright/desktop_platform.h"
#include "ui/log_channel.h"
#include "ui/main_window.h"
#include "ui/run_log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>

using namespace tallowmere::ui;

namespace {

constexpr int TOTAL_LINES = 100000;

class Producer : public QThread {
    Q_OBJECT
public:
    Producer(int batch, int pause_ms) : batch_(batch), pause_ms_(pause_ms) {}
signals:
    void log(const QString& line);

protected:
    void run() override {
        for (int i = 1; i <= TOTAL_LINES; ++i) {
            emit log(QStringLiteral("[AUTO] 会话处理: 客户%1 已回复 第%2条").arg(i % 37).arg(i));
            if (pause_ms_ > 0 && i % batch_ == 0) msleep(static_cast<unsigned long>(pause_ms_));
        }
    }

private:
    int batch_;
    int pause_ms_;
};

long rss_kib() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Result {
    double seconds = 0;
    qint64 longest_stall_ms = 0;   // wall time between two turns of the event loop
    double longest_busy_ms = 0;    // UI-thread CPU time between two turns (without preemption)
    long rss_at[3] = {0, 0, 0};  // after 10,000, 50,000 and 100,000 lines
};

Result run_once(MainWindow& window, bool through_channel, int batch, int pause_ms) {
    Result r;
    Producer producer(batch, pause_ms);
    int received = 0;
    QElapsedTimer clock;
    QEventLoop loop;
    auto append = [&](const QString& text) {
        window.append_log(text);
        const int before = received;
        received += text.count(QLatin1Char('\n')) + 1;
        if (before < 10000 && received >= 10000) r.rss_at[0] = rss_kib();
        if (before < 50000 && received >= 50000) r.rss_at[1] = rss_kib();
    };
    LogChannel channel(append);
    if (through_channel)
        QObject::connect(&producer, &Producer::log, &channel, [&channel](const QString& line) { channel.post(line); },
                         Qt::DirectConnection);
    else
        QObject::connect(&producer, &Producer::log, &window, append);

    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(2);
    QElapsedTimer since_tick;
    double cpu_at_tick = thread_cpu_ms();
    QObject::connect(&probe, &QTimer::timeout, [&]() {
        r.longest_stall_ms = std::max(r.longest_stall_ms, since_tick.elapsed());
        since_tick.restart();
        const double cpu = thread_cpu_ms();
        r.longest_busy_ms = std::max(r.longest_busy_ms, cpu - cpu_at_tick);
        cpu_at_tick = cpu;
        // Done when every line is in the file and on screen.
        if (received >= TOTAL_LINES && window.run_log().lines_waiting_for_view() == 0 && r.seconds == 0) {
            r.seconds = clock.nsecsElapsed() / 1e9;
            r.rss_at[2] = rss_kib();
            loop.quit();
        }
    });
    since_tick.start();
    probe.start();
    clock.start();
    producer.start();
    loop.exec();
    producer.wait();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    qputenv("LOCALAPPDATA", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    ConsoleServices services = console_services_of(loomwright::shared_desktop_platform());
    services.lookup_account = []() { return QStringLiteral("wxid_bench01"); };
    quaystone::QuaystoneClient client(QString(), QStringLiteral("device-bench-000001"));
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("tallowmere"),
                       QStringLiteral("bot_gui"));
    MainWindow window(client, settings, std::nullopt, std::nullopt, services);
    window.show();
    QApplication::processEvents();

    std::printf("run log: %d lines through append_log from a robot thread; view limit %d lines\n"
                "wall stall: longest wall time between two turns of the UI event loop (includes the machine's\n"
                "load); UI busy: the most CPU time the UI thread spent between two turns\n",
                TOTAL_LINES, RunLog::VIEW_LINE_LIMIT);
    std::printf("%-24s %10s %12s %12s %22s %10s %10s\n", "mode", "lines/s", "wall stall", "UI busy",
                "RSS 10k/50k/100k KiB", "view", "file");
    const struct {
        const char* name;
        bool channel;
        int batch;
        int pause_ms;
    } modes[] = {{"channel, burst", true, 1, 0},
                 {"channel, 50 per 10 ms", true, 50, 10},
                 {"signal, burst", false, 1, 0},
                 {"signal, 50 per 10 ms", false, 50, 10}};
    for (const auto& m : modes) {
        window.clear_log_output();
        QApplication::processEvents();
        const QString file = window.run_log().log_file_path();
        QFile::resize(file, 0);
        const Result r = run_once(window, m.channel, m.batch, m.pause_ms);
        QApplication::processEvents();
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        const int file_lines = f.readAll().count('\n');
        std::printf("%-24s %10.0f %9lld ms %9.1f ms %8ld/%6ld/%6ld %10d %10d\n", m.name, TOTAL_LINES / r.seconds,
                    static_cast<long long>(r.longest_stall_ms), r.longest_busy_ms, r.rss_at[0], r.rss_at[1],
                    r.rss_at[2], window.log_view()->blockCount(), file_lines);
    }
    return 0;
}

#include "bench_console_log.moc"
