// The window's modal interactions — message boxes, the save dialog, running a dialog — in one
// place, so that a test can answer them instead of a user (no modal loop is entered then).
#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

class CUIPrompt {
 public:
  enum class Box { About, Information };

  // QMessageBox::about.
  static void About(QWidget* parent, const QString& title, const QString& text);
  // QMessageBox::information with the one button Ok.
  static void Information(QWidget* parent, const QString& title, const QString& text);
  // QFileDialog::getSaveFileName without options; a null string when the user cancels. The
  // filter named in *selectedFilter (when given) is the one offered first, and *selectedFilter
  // gets the one the user chose.
  static QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter, QString* selectedFilter = nullptr);
  // dialog->exec().
  static int Exec(QDialog* dialog);

  // Replacements for tests; an empty function leaves that interaction to Qt.
  struct Hooks {
    std::function<void(Box, QWidget* parent, const QString& title, const QString& text)> message;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                          const QString& filter, QString* selectedFilter)>
        saveFileName;
    std::function<int(QDialog*)> exec;
  };
  static void SetHooks(const Hooks& hooks);
  static void ClearHooks();

 private:
  static Hooks s_hooks;
};
