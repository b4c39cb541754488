#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

class SystemUtils {
public:
    // The tool that prints the route table here, with its arguments.
    static QString routeTableProgram();
    static QStringList routeTableArguments();

    // The route table as the system prints it (standard output, else error output, trimmed; else
    // empty), or the text of the failure when the tool cannot be run or outlives its time-out.
    static QCoro::Task<QString> getRouteTable();

    // Tests read a route table of their own making through the same road, so no check depends on
    // the routes of the machine it runs on. An empty program goes back to the system's tool.
    static void setRouteTableToolForTest(QString program, QStringList arguments);
    static void resetForTest();

private:
    static inline QString programForTest_;
    static inline QStringList argumentsForTest_;
};
