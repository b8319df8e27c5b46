#pragma once
// A locator: a constant set of search criteria for one UI element. An element matches when every
// criterion that is set holds. Locators are immutable values: a variant is a new locator built
// from a constant plus one criterion (`with_title`, ...), the constant itself never changes.
#include "loomwright/platform/types.h"

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace loomwright {

using platform::ControlType;
using platform::WindowHandle;

class Locator {
public:
    Locator() = default;

    // Variants: each returns a copy with one criterion set (replacing an earlier value).
    Locator with_control_type(ControlType type) const;
    // The name equals the title exactly; an empty title matches only an empty name.
    Locator with_title(const QString& title) const;
    // The name matches the regular expression from its first character on; the match need not
    // reach the end of the name. \d, \s, \w match Unicode characters.
    Locator with_title_pattern(const QString& pattern) const;
    Locator with_class_name(const QString& class_name) const;
    Locator with_automation_id(const QString& automation_id) const;
    Locator with_framework(const QString& framework_id) const;
    // Of all matches in tree order, the one at this 0-based position.
    Locator with_index(int index) const;
    // A desktop search also considers windows that are not top-level.
    Locator with_not_only_top_level(bool on = true) const;
    // Desktop searches only: the window with this native handle.
    Locator with_window(WindowHandle handle) const;
    // Lookups also read, in the same platform call, the element's FullDescription
    // (Element::full_description then costs nothing) or its direct children
    // (Element::children_as_read). These change what is read, not what matches.
    Locator reading_full_description() const;
    Locator reading_children() const;
    // The direct children and theirs, to every depth, in the same platform call
    // (Element::find_all_as_read below the element and below each child then costs nothing).
    Locator reading_subtree() const;

    const std::optional<ControlType>& control_type() const { return control_type_; }
    const std::optional<QString>& title() const { return title_; }
    const std::optional<QString>& title_pattern() const { return title_pattern_; }
    const std::optional<QString>& class_name() const { return class_name_; }
    const std::optional<QString>& automation_id() const { return automation_id_; }
    const std::optional<QString>& framework() const { return framework_; }
    const std::optional<int>& index() const { return index_; }
    bool not_only_top_level() const { return not_only_top_level_; }
    const std::optional<WindowHandle>& window() const { return window_; }
    bool reads_full_description() const { return read_full_description_; }
    bool reads_children() const { return read_children_; }
    bool reads_subtree() const { return read_subtree_; }

    // The exact criteria as one platform query (title pattern and index stay here).
    platform::Query query(platform::Scope scope) const;
    // Every criterion but index and window handle holds for the element.
    bool matches(const platform::ElementInfo& info) const;
    // "控件类型=Button, 标题=\"确定\"" — the criteria in words, for error messages.
    QString describe() const;

    bool operator==(const Locator& other) const;
    bool operator!=(const Locator& other) const { return !(*this == other); }

private:
    template <typename T, typename V>
    Locator with(T Locator::*field, V value) const;

    std::optional<ControlType> control_type_;
    std::optional<QString> title_;
    std::optional<QString> title_pattern_;
    QRegularExpression compiled_pattern_;  // anchored at the start, Unicode classes
    std::optional<QString> class_name_;
    std::optional<QString> automation_id_;
    std::optional<QString> framework_;
    std::optional<int> index_;
    bool not_only_top_level_ = false;
    std::optional<WindowHandle> window_;
    bool read_full_description_ = false;
    bool read_children_ = false;
    bool read_subtree_ = false;
};

}  // namespace loomwright
