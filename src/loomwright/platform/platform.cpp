#include "loomwright/platform/platform.h"

#include <ctime>

namespace loomwright::platform {

namespace {

struct TypeName {
    ControlType type;
    const char* name;
};

// Unknown has no row on purpose of the lookups: both fall through to it, so "Unknown" and
// ControlType::Unknown still convert into each other. A control type without a row here would read
// as "Unknown".
constexpr TypeName CONTROL_TYPE_NAMES[] = {
    {ControlType::Button, "Button"},     {ControlType::Calendar, "Calendar"},
    {ControlType::CheckBox, "CheckBox"}, {ControlType::ComboBox, "ComboBox"},
    {ControlType::Edit, "Edit"},         {ControlType::Hyperlink, "Hyperlink"},
    {ControlType::Image, "Image"},       {ControlType::ListItem, "ListItem"},
    {ControlType::List, "List"},         {ControlType::Menu, "Menu"},
    {ControlType::MenuBar, "MenuBar"},   {ControlType::MenuItem, "MenuItem"},
    {ControlType::ProgressBar, "ProgressBar"}, {ControlType::RadioButton, "RadioButton"},
    {ControlType::ScrollBar, "ScrollBar"}, {ControlType::Slider, "Slider"},
    {ControlType::Spinner, "Spinner"},   {ControlType::StatusBar, "StatusBar"},
    {ControlType::Tab, "Tab"},           {ControlType::TabItem, "TabItem"},
    {ControlType::Text, "Text"},         {ControlType::ToolBar, "ToolBar"},
    {ControlType::ToolTip, "ToolTip"},   {ControlType::Tree, "Tree"},
    {ControlType::TreeItem, "TreeItem"}, {ControlType::Custom, "Custom"},
    {ControlType::Group, "Group"},       {ControlType::Thumb, "Thumb"},
    {ControlType::DataGrid, "DataGrid"}, {ControlType::DataItem, "DataItem"},
    {ControlType::Document, "Document"}, {ControlType::SplitButton, "SplitButton"},
    {ControlType::Window, "Window"},     {ControlType::Pane, "Pane"},
    {ControlType::Header, "Header"},     {ControlType::HeaderItem, "HeaderItem"},
    {ControlType::Table, "Table"},       {ControlType::TitleBar, "TitleBar"},
    {ControlType::Separator, "Separator"}, {ControlType::SemanticZoom, "SemanticZoom"},
    {ControlType::AppBar, "AppBar"},
};

constexpr const char* CALL_KIND_NAMES[] = {
#define LOOMWRIGHT_PLATFORM_NAME(name) #name,
    LOOMWRIGHT_PLATFORM_CALLS(LOOMWRIGHT_PLATFORM_NAME)
#undef LOOMWRIGHT_PLATFORM_NAME
};
// Checks the length only. The names are indexed by enum value, so CallKind must also keep the
// order of the macro list.
static_assert(sizeof(CALL_KIND_NAMES) / sizeof(CALL_KIND_NAMES[0]) == CALL_KIND_COUNT);

}  // namespace

const char* control_type_name(ControlType type) {
    for (const auto& entry : CONTROL_TYPE_NAMES)
        if (entry.type == type) return entry.name;
    return "Unknown";
}

// The match is exact and case-sensitive: "Button" gives ControlType::Button, "button" gives
// Unknown.
ControlType control_type_from_name(const std::string& name) {
    for (const auto& entry : CONTROL_TYPE_NAMES)
        if (name == entry.name) return entry.type;
    return ControlType::Unknown;
}

const char* call_kind_name(CallKind kind) {
    // The unsigned cast turns a negative value into a huge one, so the single bound check below
    // covers both ends.
    const auto i = static_cast<std::size_t>(kind);
    return i < CALL_KIND_COUNT ? CALL_KIND_NAMES[i] : "?";
}

std::int64_t thread_cpu_ns() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#endif
    return 0;
}

namespace {
thread_local int call_depth = 0;
}  // namespace

CallScope::CallScope(CallCounters* counters) : counters_(counters && counters->timing() ? counters : nullptr) {
    if (!counters_) return;
    if (call_depth++ == 0) start_ns_ = thread_cpu_ns();
    else start_ns_ = -1;  // inside another call: that one counts the time
}

CallScope::~CallScope() {
    if (!counters_) return;
    --call_depth;
    if (start_ns_ >= 0) counters_->add_cpu_ns(thread_cpu_ns() - start_ns_);
}

std::uint64_t CallCounters::total() const {
    std::uint64_t sum = 0;
    for (const auto& c : counts_) sum += c.load();
    return sum;
}

// Each counter is loaded on its own, so calls counted meanwhile may show up in some entries and
// not in others.
CallCounters::Snapshot CallCounters::snapshot() const {
    Snapshot out{};
    for (std::size_t i = 0; i < CALL_KIND_COUNT; ++i) out[i] = counts_[i].load();
    return out;
}

void CallCounters::reset() {
    for (auto& c : counts_) c.store(0);
}

// Zero counts are left out: 2, 0 and 5 for kinds a, b and c give "a=2 c=5", and all zeros give an
// empty string.
std::string CallCounters::describe(const Snapshot& counts) {
    std::string out;
    for (std::size_t i = 0; i < CALL_KIND_COUNT; ++i) {
        if (counts[i] == 0) continue;
        if (!out.empty()) out += ' ';
        out += CALL_KIND_NAMES[i];
        out += '=';
        out += std::to_string(counts[i]);
    }
    return out;
}

Platform::~Platform() = default;

}  // namespace loomwright::platform
