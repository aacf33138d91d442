/*
 * Gives tree items a tooltip with their full text when the view shows them elided. CutItemText
 * decides from the delegate's size hint, and viewportEvent shows that text escaped unless the item
 * has its own tooltip.
 */
#include "cuitreectrl.h"

#include <QAbstractItemDelegate>
#include <QHelpEvent>
#include <QToolTip>

#include "ctextfit.h"

CUITreeCtrl::CUITreeCtrl(QWidget* parent) : QTreeView(parent) { setTextElideMode(Qt::ElideRight); }

void CUITreeCtrl::OnInit() { emit UpdateTree(); }

QString CUITreeCtrl::CutItemText(const QModelIndex& index) const {
  if (!index.isValid()) return QString();
  const QRect room = visualRect(index);
  if (room.isEmpty()) return QString();
  QStyleOptionViewItem option = viewOptions();
  option.rect = room;
  const QAbstractItemDelegate* delegate = itemDelegate(index);
  // An item counts as cut when the delegate's size hint is wider than its rectangle, e.g. 180
  // pixels against 120.
  if (!delegate || delegate->sizeHint(option, index).width() <= room.width()) return QString();
  return index.data(Qt::DisplayRole).toString();
}

bool CUITreeCtrl::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeView::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  // An item's own tooltip, when it has one, comes first.
  if (index.isValid() && !index.data(Qt::ToolTipRole).toString().isEmpty())
    return QTreeView::viewportEvent(event);
  const QString text = CutItemText(index);
  // Nothing is cut here: hide a tooltip left over from another item and ignore the event.
  if (text.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), CTextFit::ToolTipText(text), viewport(),
                       visualRect(index));
  }
  return true;
}
