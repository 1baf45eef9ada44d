/*
 * Gathers the main window's and the preview window's controls, each looked up once by its object
 * name through Child, so that tests work them directly instead of through the windows' own
 * methods. A struct is built after its window has made its controls. Its pointers stay good only
 * while that window lives; tests build it on the stack next to the window they check.
 */
#pragma once
// The controls of the main window and the preview window, found by their object names.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolBar>
#include <QTreeWidget>

#include "find_child.h"
#include "shell/board_view.h"

// The main window's controls that the tests work.
struct WindowControls {
    // Takes any QObject, so the same struct works for a TProgF on the stack or one held in a
    // unique_ptr. A control renamed in the window must be renamed here too, since the lookup goes
    // by that string.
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
    // The group list's pop-up entry that opens the preview; tests follow its enabled state around
    // group builds.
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
    // The group list's pop-up menu; tests check that it holds aPreview rather than only that the
    // action exists.
    QMenu* pmListGL;
    QGroupBox* gbComPort;
    QScrollArea* scComPort;
};

// The preview window's parts that the tests work.
struct PreviewControls {
    // Same lookup as WindowControls, done on a PreviewForm; board is the form's own BoardView, not
    // a plain Qt widget.
    explicit PreviewControls(const QObject& w)
        : tvImage(Child<QTreeWidget>(w, "tvImage")),
          board(Child<korvis::shell::BoardView>(w, "board")),
          labScript(Child<QLabel>(w, "labScript")),
          labState(Child<QLabel>(w, "labState")),
          btPlay(Child<QPushButton>(w, "btPlay")),
          btPlayRoute(Child<QPushButton>(w, "btPlayRoute")),
          btStop(Child<QPushButton>(w, "btStop")) {}

    QTreeWidget* tvImage;
    // Its lines() are what tests compare, after formatting, with EventBoardLines for the selected
    // event.
    korvis::shell::BoardView* board;
    QLabel* labScript;
    // Carries the form's status texts, which tests wait on with QTRY after a click because
    // playback answers later.
    QLabel* labState;
    QPushButton* btPlay;
    QPushButton* btPlayRoute;
    QPushButton* btStop;
};
