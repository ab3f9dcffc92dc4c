// The analyzer's fixture site (tests/fixtures/analyzer/site) served on loopback by two servers:
// the pages come from `site`, and `other` is a second origin (another port) for cross-origin
// frames and style sheets. "{{OTHER}}" in a page becomes the other origin's address.
#pragma once

#include "WaitFor.h"
#include "platform/LoopbackServer.h"

#include "platform/BrowserControl.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QString>
#include <QTest>

class AnalyzerSite
{
public:
    AnalyzerSite()
    {
        const QString otherOrigin = other.address(QString());
        const QDir dir(QStringLiteral(QUORVEL_TEST_FIXTURES "/analyzer/site"));
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QByteArray body = file.readAll();
            body.replace("{{OTHER}}", otherOrigin.toUtf8());
            const QByteArray path = "/" + name.toUtf8();
            site.serve(path, body);
            other.serve(path, body);
        }
        other.serve("/site.css", "p { color: red; }", "text/css");
    }

    QString page(const QString &name) const { return site.address(u'/' + name); }
    QString otherPage(const QString &name) const { return other.address(u'/' + name); }

    LoopbackServer site;
    LoopbackServer other;
};

// The analyzer's report table opening, as the reports write it.
inline const QString kReportTable = QStringLiteral("<table border=1 bordercolor=#d8d8f0>");

// Loads address into control and waits until the page and all its frames are complete.
inline bool loadAndSettle(quorvel::BrowserControl &control, const QString &address)
{
    QSignalSpy complete(&control, &quorvel::BrowserControl::documentComplete);
    control.Navigate(address);
    if (!complete.wait(20000))
        return false;
    return quorvel::test::waitFor(
        [&] {
            return control
                .evaluateIsolated(QStringLiteral(
                    "(function(){for(var i=0;i<frames.length;i++){try{if(frames[i].document."
                    "readyState!=='complete')return false;}catch(e){}}return document."
                    "readyState==='complete';})()"))
                .toBool();
        },
        20000);
}
