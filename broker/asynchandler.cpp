/*
 * Gives the call-handler base its constructor and its defaulted destructor.
 */
#include "asynchandler.h"

// A non-null parent takes ownership through Qt's object tree.
AsyncHandlerInterface::AsyncHandlerInterface(QObject *parent)
    : QObject(parent)
{
}

AsyncHandlerInterface::~AsyncHandlerInterface() = default;
