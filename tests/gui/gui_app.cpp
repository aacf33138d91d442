/*
 * Keeps one QApplication for the whole test program: a googletest environment, registered during
 * static initialization, creates it before the first test and deletes it after the last, and App()
 * returns null outside that span.
 */
#include "gui_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTextCodec>

namespace guitest {
namespace {

int g_argc = 1;
char g_arg0[] = "karvel-test";
char* g_argv[] = {g_arg0, nullptr};
QApplication* g_app = nullptr;

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    g_app = new QApplication(g_argc, g_argv);
  }
  void TearDown() override {
    delete g_app;
    g_app = nullptr;
  }
};

const testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QApplication* App() { return g_app; }

}  // namespace guitest
