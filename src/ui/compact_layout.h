#pragma once
// The console's pages in a narrow window (docked beside WeChat on a small screen): rows stand
// side by side while there is room and one under the other when there is not, and a grid of
// captions and fields puts each caption above its field. Nothing then widens the window or makes
// the page scroll sideways.
#include <QMargins>
#include <QPushButton>

#include <vector>

class QBoxLayout;
class QGridLayout;
class QLayout;
class QLayoutItem;

namespace tallowmere::ui {

class CompactLayouts {
public:
    // A grid's left and right margins when compact (at most).
    static constexpr int COMPACT_SIDE_MARGIN = 6;

    // A row of buttons (or other parts): left to right when wide, top to bottom when compact.
    void add_row(QBoxLayout* row);
    // A grid as built (its wide arrangement). Compact, its items flow in reading order into
    // `compact_columns` columns; an item that spans the whole grid keeps a whole row.
    void add_grid(QGridLayout* grid, int compact_columns = 1);
    // A layout whose left and right margins shrink to `compact_side` when compact.
    void add_margins(QLayout* layout, int compact_side);
    void set_compact(bool compact);
    bool compact() const { return compact_; }

private:
    struct Placed {
        QLayoutItem* item;
        int row, column, row_span, column_span;
    };
    struct Grid {
        QGridLayout* grid;
        int compact_columns;
        int wide_columns;
        std::vector<Placed> wide;
        std::vector<int> wide_stretch;
        QMargins wide_margins;
    };
    void arrange(Grid& g, bool compact);

    std::vector<QBoxLayout*> rows_;
    std::vector<Grid> grids_;
    struct Padded {
        QLayout* layout;
        QMargins wide;
        int compact_side;
    };
    std::vector<Padded> padded_;
    bool compact_ = false;
};

// A push button that, narrower than its text, shows the text cut with "…" and the whole text in
// its tooltip, instead of holding the window wide.
class ElidingButton : public QPushButton {
    Q_OBJECT
public:
    explicit ElidingButton(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    // The text as drawn now ("继续上次…" when cut).
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int text_room() const;
    void update_tip();
    QString own_tip_;
    bool tip_is_text_ = false;
};

}  // namespace tallowmere::ui
