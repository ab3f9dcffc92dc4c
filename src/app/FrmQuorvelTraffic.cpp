#include "app/FrmQuorvel.h"

#include "app/TrafficLogger.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTabWidget>

namespace quorvel {

namespace {

constexpr char kShowHiddenVariable[] = "QUORVEL_SHOW_HIDDEN";
constexpr int kToolsPageIndex = 3;
constexpr int kPacketPageIndex = 6;

} // namespace

// The traffic room is the logger's (TrafficLogger.h); these handlers only hand over to it.

QMenu *TFormQuorvel::makePacketMenu()
{
    return m_traffic->makePacketMenu(MemoPacket->createStandardContextMenu());
}

void TFormQuorvel::cbAllDataClick()
{
    m_traffic->switchClicked(cbAllData);
}

void TFormQuorvel::HTTPProxyServerBeforeCommandHandler(const proxy::RequestLineEvent &AData)
{
    m_traffic->requestLine(AData);
}

void TFormQuorvel::HTTPProxyServerHTTPBeforeCommand(const proxy::RequestHeadersEvent &AContext)
{
    m_traffic->requestHeaders(AContext);
}

void TFormQuorvel::HTTPProxyServerHTTPResponseHead(const ProxyDocument &AContext)
{
    m_traffic->responseHead(AContext);
}

void TFormQuorvel::HTTPProxyServerHTTPDocument(const ProxyDocument &AContext)
{
    m_traffic->document(AContext);
}

void TFormQuorvel::applyShowHidden()
{
    if (qgetenv(kShowHiddenVariable) != "1")
        return;
    cbAllData->setVisible(true);
    PageControl1->setTabVisible(kToolsPageIndex, true);
    PageControl1->setTabVisible(kPacketPageIndex, true);
}

} // namespace quorvel
