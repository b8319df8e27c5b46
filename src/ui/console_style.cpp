#include "ui/console_style.h"

namespace tallowmere::ui {

QString console_style_sheet() {
    return QStringLiteral(R"(
QWidget {
    font-family: "Inter", "Segoe UI", "Microsoft YaHei UI", "Microsoft YaHei", "Noto Sans CJK SC";
    font-size: 11px;
    color: #0d1c2e;
}
QMainWindow, QWidget#consoleRoot { background: #f8f9ff; }
QFrame#topBar { background: #eff4ff; border-radius: 12px; min-height: 44px; }
QLabel#consoleTitle {
    font-family: "Manrope", "Inter", "Segoe UI", "Microsoft YaHei UI", "Noto Sans CJK SC";
    font-size: 17px; font-weight: 800; color: #003ec7;
}
QFrame#card { background: #ffffff; border-radius: 14px; }
QFrame#softCard { background: #eff4ff; border-radius: 14px; }
QGroupBox { background: #ffffff; border-radius: 14px; margin-top: 18px; font-weight: 700; }
QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 4px; }
QLineEdit#softInput, QPlainTextEdit#softArea { background: #dce9ff; border: none; border-radius: 10px; }
QPushButton {
    background: #0052ff; color: #ffffff; border: none; border-radius: 10px;
    font-size: 10px; font-weight: 600; padding: 6px 10px;
}
QPushButton:hover { background: #003ec7; }
QPushButton[variant="primary"] {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #003ec7, stop:1 #0052ff);
}
QPushButton[variant="secondary"] { background: #d5e3fc; color: #434656; }
QPushButton[variant="danger"] { background: #ef4444; }
QPushButton[variant="softDanger"] { background: #ffdad7; color: #930013; font-weight: 700; }
QPushButton[variant="ghost"] { background: #eff4ff; color: #003ec7; }
QPushButton[variant="ghost"]:hover { background: #dce9ff; }
QPushButton:disabled, QPushButton[variant="primary"]:disabled, QPushButton[variant="softDanger"]:disabled,
QPushButton[variant="danger"]:disabled, QPushButton[variant="secondary"]:disabled {
    background: #b7c4ff; color: #ffffff;
}
QPushButton#menuButton, QPushButton#iconButton { padding: 0; font-size: 13px; }
QPushButton#bottomButton { min-height: 40px; border-radius: 12px; }
QLabel#pageTitle { font-size: 15px; font-weight: 800; }
QLabel#pageDescription, QLabel#fieldLabel, QLabel#accountHint { color: #434656; }
QLabel#fieldNote, QLabel#wechatAccountLine { color: #737688; font-size: 11px; }
QLabel#loopNotice { color: #930013; font-size: 11px; font-weight: 700; }
QLabel#accountLine { font-size: 12px; font-weight: 700; }
QLabel#cardTitle { font-size: 12px; font-weight: 700; }
QLabel[todayValue="true"] { font-size: 13px; font-weight: 800; color: #003ec7; }
QLabel#todayCaption { font-size: 11px; color: #434656; }
QLabel#todayFailures { font-size: 11px; color: #434656; }
QLabel#todayFailures[alert="true"] { color: #930013; }
QPlainTextEdit#logView {
    background: #0f172a; color: #eaf1ff; border: none; border-radius: 10px; padding: 8px;
    font-family: "Consolas", "DejaVu Sans Mono", "Noto Sans Mono CJK SC", monospace;
}
QScrollBar:vertical { width: 8px; background: transparent; margin: 0; }
QScrollBar:horizontal { height: 8px; background: transparent; margin: 0; }
QScrollBar::handle { background: #737688; border-radius: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)");
}

}  // namespace tallowmere::ui
