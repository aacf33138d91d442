// Texts shown whole: labels that keep their full text and cut it with "…" only when the part
// of the label that can be seen is too narrow (the full text then goes into the tooltip), and
// caption/value columns placed by the width the captions need in the font in use.
#pragma once

#include <QObject>
#include <QString>
#include <initializer_list>

class QEvent;
class QLabel;
class QWidget;

class CTextFit : public QObject {
  Q_OBJECT

 public:
  // Shows text in the label: whole when it fits (on one line, or within the label's height
  // when the label wraps words), else on one line cut with "…" at the end and whole in the
  // tooltip. The text is shown as it is, never as markup (a rich-text label gets it escaped).
  // The label is fitted again whenever it is resized or moved.
  static void SetText(QLabel* label, const QString& text);
  // The text last given to SetText, or the label's own text when it was never given one.
  static QString FullText(const QLabel* label);
  // The width, in pixels, that the label's text can use: its contents, less any part that lies
  // beyond its parent's right edge (where it would be cut off unseen).
  static int AvailableWidth(const QLabel* label);
  // A tooltip that shows text exactly, markup characters included.
  static QString ToolTipText(const QString& text);

  // Places side-by-side columns inside their common parent: every caption column starts its
  // contents at x = left and is as wide as its widest label needs; every value column starts
  // its contents gap pixels after that and ends them at x = right. The margins of a column's
  // layout lie outside these bounds; y and height stay as they are.
  static void FitColumns(std::initializer_list<QWidget*> captions,
                         std::initializer_list<QWidget*> values, int left, int right,
                         int gap = kColumnGap);
  static constexpr int kColumnGap = 8;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit CTextFit(QLabel* label);
  void Refit();

  QLabel* m_label;
  QString m_text;
};
