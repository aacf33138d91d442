/*
 * Sends each modal interaction to its hook in s_hooks when that hook is set, so no modal loop
 * runs, and to the Qt call otherwise. SetHooks replaces the whole set; ClearHooks empties every
 * hook, returning all interactions to Qt.
 */
#include "cuiprompt.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

CUIPrompt::Hooks CUIPrompt::s_hooks;

void CUIPrompt::About(QWidget* parent, const QString& title, const QString& text) {
  // About and Information share one message hook; the Box value tells the hook which box was asked
  // for.
  if (s_hooks.message) return s_hooks.message(Box::About, parent, title, text);
  QMessageBox::about(parent, title, text);
}

void CUIPrompt::Information(QWidget* parent, const QString& title, const QString& text) {
  if (s_hooks.message) return s_hooks.message(Box::Information, parent, title, text);
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

QString CUIPrompt::GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter, QString* selectedFilter) {
  if (s_hooks.saveFileName)
    return s_hooks.saveFileName(parent, caption, dir, filter, selectedFilter);
  return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter,
                                      QFileDialog::Options());
}

int CUIPrompt::Exec(QDialog* dialog) {
  if (s_hooks.exec) return s_hooks.exec(dialog);
  return dialog->exec();
}

void CUIPrompt::SetHooks(const Hooks& hooks) { s_hooks = hooks; }

void CUIPrompt::ClearHooks() { s_hooks = Hooks(); }
