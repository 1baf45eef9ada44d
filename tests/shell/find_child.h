#pragma once
// A window's parts found by the object names the window gives them: the tests work a window as
// the operator does, without reaching into its members.
#include <QObject>
#include <QString>
#include <QtGlobal>

// The child of `parent` named `name`; a missing one ends the test program, naming it.
template <class T>
T* Child(const QObject& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("%s has no %s named %s", qPrintable(parent.objectName()), T::staticMetaObject.className(),
               qPrintable(name));
    return found;
}

template <class T>
T* Child(const QObject& parent, const char* name) {
    return Child<T>(parent, QString::fromLatin1(name));
}
