#include "ui/compact_layout.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLayoutItem>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <tuple>

namespace tallowmere::ui {

void CompactLayouts::add_row(QBoxLayout* row) {
    rows_.push_back(row);
    if (compact_) row->setDirection(QBoxLayout::TopToBottom);
}

void CompactLayouts::add_grid(QGridLayout* grid, int compact_columns) {
    Grid g{grid, std::max(compact_columns, 1), grid->columnCount(), {}, {}, grid->contentsMargins()};
    for (int i = 0; i < grid->count(); ++i) {
        Placed p{grid->itemAt(i), 0, 0, 1, 1};
        grid->getItemPosition(i, &p.row, &p.column, &p.row_span, &p.column_span);
        g.wide.push_back(p);
    }
    std::stable_sort(g.wide.begin(), g.wide.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.row, a.column) < std::tie(b.row, b.column);
    });
    for (int c = 0; c < g.wide_columns; ++c) g.wide_stretch.push_back(grid->columnStretch(c));
    grids_.push_back(std::move(g));
    if (compact_) arrange(grids_.back(), true);
}

namespace {

// A page hidden behind another (a stack's) is not told by Qt that its parts changed size: every
// widget up to the window forgets its cached sizes, so the new least width counts at once.
void forget_sizes_up_from(QLayout* layout) {
    for (QWidget* w = layout->parentWidget(); w; w = w->parentWidget()) {
        if (QLayout* own = w->layout()) own->invalidate();
        w->updateGeometry();
        if (w->isWindow()) break;
    }
}

}  // namespace

void CompactLayouts::add_margins(QLayout* layout, int compact_side) {
    padded_.push_back({layout, layout->contentsMargins(), compact_side});
}

void CompactLayouts::set_compact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    for (const Padded& p : padded_) {
        QMargins m = p.wide;
        if (compact) {
            m.setLeft(std::min(m.left(), p.compact_side));
            m.setRight(std::min(m.right(), p.compact_side));
        }
        p.layout->setContentsMargins(m);
    }
    for (QBoxLayout* row : rows_) {
        row->setDirection(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        forget_sizes_up_from(row);
    }
    for (Grid& g : grids_) {
        arrange(g, compact);
        forget_sizes_up_from(g.grid);
    }
}

void CompactLayouts::arrange(Grid& g, bool compact) {
    // Every item is taken out and put back where the arrangement wants it (the items themselves,
    // and so the widgets, stay the same).
    while (g.grid->count() > 0) g.grid->takeAt(0);
    if (!compact) {
        for (const Placed& p : g.wide) g.grid->addItem(p.item, p.row, p.column, p.row_span, p.column_span);
        for (int c = 0; c < g.wide_columns; ++c) g.grid->setColumnStretch(c, g.wide_stretch[c]);
        g.grid->setContentsMargins(g.wide_margins);
        return;
    }
    QMargins narrow = g.wide_margins;
    narrow.setLeft(std::min(narrow.left(), COMPACT_SIDE_MARGIN));
    narrow.setRight(std::min(narrow.right(), COMPACT_SIDE_MARGIN));
    g.grid->setContentsMargins(narrow);
    const int columns = g.compact_columns;
    int row = 0, column = 0;
    for (const Placed& p : g.wide) {
        const bool whole_row = p.column_span >= g.wide_columns && g.wide_columns > 1;
        if (whole_row || columns == 1) {
            if (column > 0) ++row;
            g.grid->addItem(p.item, row++, 0, 1, columns);
            column = 0;
            continue;
        }
        g.grid->addItem(p.item, row, column, 1, 1);
        if (++column == columns) {
            column = 0;
            ++row;
        }
    }
    // Only the compact columns share the width; the value column (the last) takes what is spare.
    for (int c = 0; c < std::max(g.wide_columns, columns); ++c)
        g.grid->setColumnStretch(c, c < columns && c == columns - 1 ? 1 : 0);
}

ElidingButton::ElidingButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

int ElidingButton::text_room() const {
    // What the button needs besides its text (padding, border, as the style sheet gives them).
    const int extra = QPushButton::sizeHint().width() - fontMetrics().horizontalAdvance(text());
    return width() - extra;
}

QString ElidingButton::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(text_room(), 0));
}

QSize ElidingButton::minimumSizeHint() const {
    QSize size = QPushButton::minimumSizeHint();
    const QFontMetrics fm = fontMetrics();
    const QString least = text().size() > 2 ? text().left(2) + QStringLiteral("…") : text();
    const int cut = fm.horizontalAdvance(text()) - fm.horizontalAdvance(least);
    if (cut > 0) size.setWidth(size.width() - cut);
    return size;
}

void ElidingButton::paintEvent(QPaintEvent* event) {
    const QString shown = shown_text();
    if (shown == text()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shown;
    painter.drawControl(QStyle::CE_PushButton, option);
}

void ElidingButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    update_tip();
}

void ElidingButton::update_tip() {
    // The whole text in the tooltip while it is cut; the button's own tooltip otherwise.
    const bool cut = shown_text() != text();
    if (!tip_is_text_) own_tip_ = toolTip();
    if (cut) {
        setToolTip(own_tip_.isEmpty() ? text() : text() + QStringLiteral("\n") + own_tip_);
        tip_is_text_ = true;
    } else if (tip_is_text_) {
        setToolTip(own_tip_);
        tip_is_text_ = false;
    }
}

}  // namespace tallowmere::ui
