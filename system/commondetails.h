#pragma once
// The object every tool exports at "/CommonDetails": the build version of the
// common library it was built with (TOOL_VERSION: release number, build letter,
// branch tag and short revision, written at build time).

#include <QDBusContext>
#include <QObject>
#include <QString>

class CommonDetails : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.varquille.CommonDetails")
    Q_PROPERTY(QString Version READ getToolVersion)
public:
    explicit CommonDetails(QObject *parent = nullptr);

    static CommonDetails *Instance(QObject *parent = nullptr);

    QString getToolVersion() const;
};
