#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QPixmap>
#include <QWidget>
#include <functional>

namespace glimmora {

// How a control's backing layer looks: a rounded fill with an inner border.
struct LayerStyle {
  QColor background = Qt::transparent;
  qreal cornerRadius = 0;
  qreal borderWidth = 0;
  QColor borderColor = Qt::transparent;
};

// Paints a layer style over a rectangle (the border lies inside it).
void paintLayer(QPainter& painter, const QRectF& rect, const LayerStyle& style);

// A borderless button of the editor's dark controls: its layer, then an image centred in it (or a
// custom painting), then a title. Never takes the keyboard focus, so a text being typed keeps it.
class EditorButton : public QAbstractButton {
 public:
  using Painter = std::function<void(QPainter&, const QRectF&)>;

  explicit EditorButton(QWidget* parent);

  LayerStyle layer;
  QPixmap image;     // centred; none when null
  Painter painting;  // drawn after the image, at paint time
  QColor titleColor = Qt::white;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A floating panel of the editor (the main toolbar, its popups, the text style bar): a rounded fill
// with an optional border and a drop shadow, plus whatever decoration the panel paints itself.
// Presses on the panel outside its controls go on to the overlay view.
class EditorPanel : public QWidget {
 public:
  EditorPanel(QWidget* parent, const LayerStyle& style, qreal shadowRadius, qreal shadowOffsetDown,
              const QColor& shadowColor);

  std::function<void(QPainter&)> decoration;  // painted over the fill, under the controls
  // Who keeps the keyboard when the panel is pressed (the text being typed, else the view): a press
  // on a panel never takes the keyboard from it.
  std::function<QWidget*()> keyboardOwner;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  LayerStyle style_;
};

// A pop-up menu button of the dark controls: the chosen entry's title with the up-and-down chevrons
// of a pop-up button. When its menu closes, the window it belongs to takes back the keyboard and
// pointer grabs that the menu took over (the overlay holds both while it is up).
class PopUpMenu : public QComboBox {
 public:
  explicit PopUpMenu(QWidget* parent);

  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void takeBackGrabs();
  bool watching_ = false;
};

}  // namespace glimmora
