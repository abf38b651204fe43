/*
 * Lays the model's rows out as a column of header, dividers and row groups, and reports when the
 * column is shown. build() appends everything to an empty layout, and refresh() empties that
 * layout before calling it again. The model's changed() signal triggers refresh(), so pointers to
 * rows or dividers must not be kept across a change.
 */
#include "desktop/tray/MenuBarView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "desktop/support/SystemFont.h"
#include "desktop/tray/MenuItem.h"

namespace glimmora {
namespace {

// A one-pixel separator line, inset 8 pt on both sides.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("menu.divider"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.15f);
    // The inset applies left and right only: in a view 250 wide the line runs from 8 to 242.
    painter.fillRect(rect().adjusted(8, 0, -8, 0), line);
  }
};

// The header's symbol, drawn in the accent colour.
class SymbolLabel : public QWidget {
 public:
  SymbolLabel(Symbol symbol, int points, QWidget* parent) : QWidget(parent), symbol_(symbol) {
    // Two extra pixels leave room around the symbol, so 14 points give a 16 by 16 widget.
    setFixedSize(points + 2, points + 2);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintSymbol(painter, symbol_, QRectF(rect()), palette().color(QPalette::Highlight),
                kMenuSymbolLine * 1.15);
  }

 private:
  Symbol symbol_;
};

// Hiding comes first because a widget without a parent counts as a window of its own. Once
// detached, it is no longer deleted with the view, so deleteLater() is what frees it.
void retire(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

// The parent layout takes ownership of the returned box; the caller only fills it.
QVBoxLayout* group(QVBoxLayout* parent, int spacing) {
  auto* box = new QVBoxLayout;
  box->setSpacing(spacing);
  box->setContentsMargins(4, 4, 4, 4);  // 4 pt outside each row, 4 pt above and below the group
  parent->addLayout(box);
  return box;
}

}  // namespace

MenuBarView::MenuBarView(MenuBarEnvironment environment, QWidget* parent)
    : QWidget(parent), model_(std::move(environment)), layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("menu.view"));
  setFixedWidth(fixedWidth);
  layout_->setSpacing(0);
  layout_->setContentsMargins(0, 0, 0, 4);
  connect(&model_, &MenuBarModel::changed, this, &MenuBarView::refresh);
  build();
}

// Walks two levels, the column and the boxes in it. Dividers sit directly in the column and have
// no layout, and the header's widgets fail the cast, so only the rows remain, in display order.
QList<MenuItem*> MenuBarView::items() const {
  QList<MenuItem*> result;
  for (int i = 0; i < layout_->count(); ++i) {
    QLayout* box = layout_->itemAt(i)->layout();
    if (!box) continue;
    for (int j = 0; j < box->count(); ++j)
      if (auto* item = qobject_cast<MenuItem*>(box->itemAt(j)->widget())) result.push_back(item);
  }
  return result;
}

void MenuBarView::refresh() {
  // Take every row and divider away, then make them anew from the model. The old ones leave the view
  // at once but are deleted on a later turn: a handler of theirs may be running.
  while (QLayoutItem* child = layout_->takeAt(0)) {
    // A nested layout is its own layout item, so its contents must be taken out before the delete
    // below destroys it. Deleting an item does not delete its widget, which is why each widget is
    // retired separately.
    if (QLayout* box = child->layout()) {
      while (QLayoutItem* inner = box->takeAt(0)) {
        if (QWidget* widget = inner->widget()) retire(widget);
        delete inner;
      }
    }
    if (QWidget* widget = child->widget()) retire(widget);
    delete child;
  }
  build();
}

// Expects layout_ to be empty, since everything is appended at the end.
void MenuBarView::build() {
  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->setContentsMargins(12, 8, 12, 6);
  header->addWidget(new SymbolLabel(Symbol::cameraViewfinder, 14, this), 0, Qt::AlignVCenter);
  auto* name = new QLabel(QStringLiteral("Glimmora"), this);
  name->setObjectName(QStringLiteral("menu.header.title"));
  name->setFont(systemFont(13, QFont::Bold));
  header->addWidget(name, 0, Qt::AlignVCenter);
  header->addStretch(1);
  const QString version = MenuBarModel::appVersionNumber();
  if (!version.isEmpty()) {
    auto* label = new QLabel(QStringLiteral("v") + version, this);
    label->setObjectName(QStringLiteral("menu.header.version"));
    label->setFont(systemFont(10));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
    label->setPalette(pal);
    header->addWidget(label, 0, Qt::AlignVCenter);
  }
  layout_->addLayout(header);

  auto addRows = [this](QVBoxLayout* box, const std::vector<MenuRow>& rows) {
    for (const MenuRow& row : rows) {
      std::optional<QColor> tint;
      // The accent colour is read here and stored in the row, so a later palette change reaches
      // the tint only at the next build.
      if (row.tinted) tint = palette().color(QPalette::Highlight);
      box->addWidget(new MenuItem(row.icon, row.title, row.shortcut, tint, row.action, this));
    }
  };

  layout_->addWidget(new Divider(this));
  addRows(group(layout_, 1), model_.captureRows());
  // The divider belongs to the update row: without an update both are left out, and two dividers
  // never stand next to each other.
  if (std::optional<MenuRow> update = model_.updateRow()) {
    layout_->addWidget(new Divider(this));
    addRows(group(layout_, 0), {*update});
  }
  layout_->addWidget(new Divider(this));
  addRows(group(layout_, 1), model_.windowRows());
  layout_->addWidget(new Divider(this));
  addRows(group(layout_, 0), {model_.quitRow()});
}

void MenuBarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (model_.environment().menuShown) model_.environment().menuShown();
}

}  // namespace glimmora
