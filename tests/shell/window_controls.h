#pragma once
// The main window's controls, found by the object names the window gives them: the tests work
// the window as the operator does, without reaching into its members.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QObject>
#include <QScrollArea>
#include <QToolBar>
#include <QtGlobal>

// The child of `parent` named `name`; a missing one ends the test program, naming it.
template <class T>
T* Child(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("%s has no %s named %s", qPrintable(parent.objectName()), T::staticMetaObject.className(), name);
    return found;
}

struct WindowControls {
    explicit WindowControls(const QObject& w)
        : aAddGrp(Child<QAction>(w, "aAddGrp")),
          aDelGrp(Child<QAction>(w, "aDelGrp")),
          aPutInfoMr(Child<QAction>(w, "aPutInfoMr")),
          aBuild(Child<QAction>(w, "aBuild")),
          aStop(Child<QAction>(w, "aStop")),
          aExit(Child<QAction>(w, "aExit")),
          aSetSer(Child<QAction>(w, "aSetSer")),
          aPreview(Child<QAction>(w, "aPreview")),
          ToolBar1(Child<QToolBar>(w, "ToolBar1")),
          ckFillTab(Child<QCheckBox>(w, "ckFillTab")),
          ckV27(Child<QCheckBox>(w, "ckV27")),
          ckChangeLetter(Child<QCheckBox>(w, "ckChangeLetter")),
          cbLang2ToV23(Child<QComboBox>(w, "cbLang2ToV23")),
          labAction(Child<QLabel>(w, "labAction")),
          labFill(Child<QLabel>(w, "labFill")),
          labFillTbs(Child<QLabel>(w, "labFillTbs")),
          lbListGL(Child<QListWidget>(w, "lbListGL")),
          pmListGL(Child<QMenu>(w, "pmListGL")),
          gbComPort(Child<QGroupBox>(w, "gbComPort")),
          scComPort(Child<QScrollArea>(w, "scComPort")) {}

    QAction* aAddGrp;
    QAction* aDelGrp;
    QAction* aPutInfoMr;
    QAction* aBuild;
    QAction* aStop;
    QAction* aExit;
    QAction* aSetSer;
    QAction* aPreview;
    QToolBar* ToolBar1;
    QCheckBox* ckFillTab;
    QCheckBox* ckV27;
    QCheckBox* ckChangeLetter;
    QComboBox* cbLang2ToV23;
    QLabel* labAction;
    QLabel* labFill;
    QLabel* labFillTbs;
    QListWidget* lbListGL;
    QMenu* pmListGL;
    QGroupBox* gbComPort;
    QScrollArea* scComPort;
};
