#include "ctextfit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QTextDocument>
#include <algorithm>
#include <climits>

namespace {

// Whether the label shows text whole in width pixels: on one line, or, for a label that wraps
// words, in as many lines as its height holds without breaking a word.
bool FitsWhole(const QLabel* label, const QString& text, int width) {
  const QFontMetrics fm(label->font());
  if (!label->wordWrap()) return fm.horizontalAdvance(text) <= width;
  const QRect needed = fm.boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap, text);
  const int height = label->contentsRect().height() - 2 * label->margin();
  return needed.width() <= width && needed.height() <= height;
}

QMargins ColumnMargins(const QWidget* column) {
  QMargins margins = column->contentsMargins();
  if (const QLayout* layout = column->layout()) margins += layout->contentsMargins();
  return margins;
}

}  // namespace

CTextFit::CTextFit(QLabel* label) : QObject(label), m_label(label) {
  setObjectName("CTextFit");
  // What it is given is text, not markup: a label that would guess takes it as plain text.
  if (label->textFormat() == Qt::AutoText) label->setTextFormat(Qt::PlainText);
  label->installEventFilter(this);
}

void CTextFit::SetText(QLabel* label, const QString& text) {
  if (!label) return;
  auto* fit = label->findChild<CTextFit*>(QString(), Qt::FindDirectChildrenOnly);
  if (!fit) fit = new CTextFit(label);
  fit->m_text = text;
  fit->Refit();
}

QString CTextFit::FullText(const QLabel* label) {
  if (!label) return QString();
  auto* fit = label->findChild<CTextFit*>(QString(), Qt::FindDirectChildrenOnly);
  return fit ? fit->m_text : label->text();
}

int CTextFit::AvailableWidth(const QLabel* label) {
  int width = label->contentsRect().width() - 2 * label->margin();
  if (label->indent() > 0) width -= label->indent();
  if (const QWidget* parent = label->parentWidget()) {
    const int hidden = label->geometry().right() - parent->rect().right();
    if (hidden > 0) width -= hidden;
  }
  return std::max(0, width);
}

QString CTextFit::ToolTipText(const QString& text) {
  // A tooltip that looks like markup is shown as markup: such a text goes in escaped.
  if (!Qt::mightBeRichText(text)) return text;
  return "<qt>" + text.toHtmlEscaped() + "</qt>";
}

void CTextFit::Refit() {
  const int width = AvailableWidth(m_label);
  QString shown = m_text;
  QString tip;
  if (!FitsWhole(m_label, m_text, width)) {
    shown = QFontMetrics(m_label->font()).elidedText(m_text, Qt::ElideRight, width);
    tip = ToolTipText(m_text);
  }
  if (m_label->textFormat() == Qt::RichText) shown = shown.toHtmlEscaped();
  // Only a change is written: writing may resize the label, which fits it again.
  if (m_label->toolTip() != tip) m_label->setToolTip(tip);
  if (m_label->text() != shown) m_label->setText(shown);
}

bool CTextFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_label) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::Move:
      case QEvent::FontChange:
      case QEvent::Show:
        Refit();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void CTextFit::FitColumns(std::initializer_list<QWidget*> captions,
                          std::initializer_list<QWidget*> values, int left, int right, int gap) {
  int widest = 0;
  for (QWidget* column : captions) {
    for (QLabel* label : column->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
      widest = std::max(widest, label->sizeHint().width());
  }
  for (QWidget* column : captions) {
    const QMargins m = ColumnMargins(column);
    column->setGeometry(left - m.left(), column->y(), m.left() + widest + m.right(),
                        column->height());
  }
  const int start = left + widest + gap;
  for (QWidget* column : values) {
    const QMargins m = ColumnMargins(column);
    column->setGeometry(start - m.left(), column->y(),
                        std::max(0, right - start) + m.left() + m.right(), column->height());
  }
}
