#include "loomwright/element/locator.h"

#include <QStringList>

namespace loomwright {

namespace {

// An unset criterion stays nullopt instead of becoming an empty string, because an empty title is
// a criterion of its own.
std::optional<std::string> utf8(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return text->toStdString();
}

}  // namespace

// The pointer to member selects which field of the copy is replaced. T and V are separate types so
// that a plain value can be assigned to an optional field.
template <typename T, typename V>
Locator Locator::with(T Locator::*field, V value) const {
    Locator out = *this;
    out.*field = std::move(value);
    return out;
}

Locator Locator::with_control_type(ControlType type) const {
    return with(&Locator::control_type_, type);
}
Locator Locator::with_title(const QString& title) const { return with(&Locator::title_, title); }

Locator Locator::with_title_pattern(const QString& pattern) const {
    // The pattern text and its compiled form change together: matches() runs the compiled one,
    // while query(), describe() and operator== look at the text. The group keeps alternatives
    // under the anchor; without it, "a|b" would anchor only "a".
    Locator out = with(&Locator::title_pattern_, pattern);
    // \A anchors at the first character; nothing anchors the end.
    out.compiled_pattern_ = QRegularExpression(QStringLiteral("\\A(?:") + pattern + ")",
                                               QRegularExpression::UseUnicodePropertiesOption);
    return out;
}

Locator Locator::with_class_name(const QString& class_name) const {
    return with(&Locator::class_name_, class_name);
}
Locator Locator::with_automation_id(const QString& automation_id) const {
    return with(&Locator::automation_id_, automation_id);
}
Locator Locator::with_framework(const QString& framework_id) const {
    return with(&Locator::framework_, framework_id);
}
Locator Locator::with_index(int index) const { return with(&Locator::index_, index); }
Locator Locator::with_not_only_top_level(bool on) const {
    return with(&Locator::not_only_top_level_, on);
}
Locator Locator::with_window(WindowHandle handle) const { return with(&Locator::window_, handle); }
Locator Locator::reading_full_description() const { return with(&Locator::read_full_description_, true); }
Locator Locator::reading_children() const { return with(&Locator::read_children_, true); }
Locator Locator::reading_subtree() const {
    return with(&Locator::read_children_, true).with(&Locator::read_subtree_, true);
}

platform::Query Locator::query(platform::Scope scope) const {
    platform::Query q;
    q.control_type = control_type_;
    q.name = utf8(title_);
    q.class_name = utf8(class_name_);
    q.automation_id = utf8(automation_id_);
    q.framework_id = utf8(framework_);
    q.scope = scope;
    q.read_full_description = read_full_description_;
    q.read_children = read_children_;
    q.read_subtree = read_subtree_;
    // Without a pattern the platform can stop at the wanted match.
    if (!title_pattern_) q.limit = index_ ? static_cast<std::size_t>(*index_) + 1 : 0;
    return q;
}

// Unset criteria are skipped, so a locator without any accepts every element. The first criterion
// that fails decides.
bool Locator::matches(const platform::ElementInfo& info) const {
    if (control_type_ && info.control_type != *control_type_) return false;
    if (title_ && info.name != title_->toStdString()) return false;
    if (class_name_ && info.class_name != class_name_->toStdString()) return false;
    if (automation_id_ && info.automation_id != automation_id_->toStdString()) return false;
    if (framework_ && info.framework_id != framework_->toStdString()) return false;
    // An invalid regular expression never reports a match in Qt, so a locator with one accepts
    // nothing.
    if (title_pattern_ &&
        !compiled_pattern_.match(QString::fromStdString(info.name)).hasMatch())
        return false;
    return true;
}

// The two read flags are left out because they do not affect which element is meant.
QString Locator::describe() const {
    QStringList parts;
    auto quoted = [](const QString& s) { return "\"" + s + "\""; };
    if (control_type_)
        parts << QStringLiteral("控件类型=") + platform::control_type_name(*control_type_);
    if (title_) parts << QStringLiteral("标题=") + quoted(*title_);
    if (title_pattern_) parts << QStringLiteral("标题模式=") + quoted(*title_pattern_);
    if (class_name_) parts << QStringLiteral("类名=") + quoted(*class_name_);
    if (automation_id_) parts << QStringLiteral("自动化ID=") + quoted(*automation_id_);
    if (framework_) parts << QStringLiteral("框架=") + quoted(*framework_);
    if (index_) parts << QStringLiteral("序号=") + QString::number(*index_);
    if (not_only_top_level_) parts << QStringLiteral("含非顶层窗口");
    if (window_) parts << QStringLiteral("窗口句柄=") + QString::number(*window_);
    return parts.isEmpty() ? QStringLiteral("(任意元素)") : parts.join(", ");
}

bool Locator::operator==(const Locator& o) const {
    return control_type_ == o.control_type_ && title_ == o.title_ &&
           title_pattern_ == o.title_pattern_ && class_name_ == o.class_name_ &&
           automation_id_ == o.automation_id_ && framework_ == o.framework_ &&
           index_ == o.index_ && not_only_top_level_ == o.not_only_top_level_ &&
           window_ == o.window_ && read_full_description_ == o.read_full_description_ &&
           read_children_ == o.read_children_ && read_subtree_ == o.read_subtree_;
}

}  // namespace loomwright
