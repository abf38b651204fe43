#pragma once

#include <QAbstractButton>
#include <QColor>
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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LayerStyle style_;
};

}  // namespace glimmora
