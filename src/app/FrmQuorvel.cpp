/*
 * Main window of the tool: a group box of request fields and option check boxes, view and cancel
 * buttons, and a tab control of seven pages. Controls are built first, then the fetcher, source
 * editor, browser monitor and cURL clipboard, which take those controls and are linked through
 * callback members. Handlers are wired last. Most handlers run through handlerEdge, and the
 * browser's verdict events use direct connections. FormDblClick and BtnRestoreClick switch between
 * the full layout and a compact one in which the tabs fill the window. FormDestroy runs once, on
 * whichever of close or destruction comes first.
 */
#include "app/FrmQuorvel.h"

#include "app/Anchors.h"
#include "app/BrowserMenus.h"
#include "app/BrowserMonitor.h"
#include "app/CurlClipboard.h"
#include "app/ErrorBox.h"
#include "app/FindBar.h"
#include "app/GroupBar.h"
#include "app/HarSaver.h"
#include "app/PacketLogView.h"
#include "app/ProxyAddressBar.h"
#include "app/SourceEditor.h"
#include "app/SourceFetcher.h"
#include "app/StringGrid.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <stdexcept>

// The window's pictures are compiled into this static library; its resources must be
// registered by hand (outside any namespace).
static void initialiseAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace quorvel {

// Set by the constructor and cleared by the destructor only while it still points at this window.
TFormQuorvel *FormQuorvel = nullptr;

namespace {

// Client size the window is created with; the constructor centres it on the primary screen.
constexpr int kClientWidth = 675;
constexpr int kClientHeight = 521;
// Size of a page's client area at the window's design size; children are placed against it.
constexpr int kSheetWidth = 652;
constexpr int kSheetHeight = 305;

const QString kAboutBlank = QStringLiteral("about:blank");
const QString kCaptionSourcePage = QStringLiteral("源文件");
// Above the log page's window when earlier lines are not in it.
const QString kLinesBeforeCaption = QStringLiteral(
    "此处只显示日志的一部分：前面还有 %1 行（向上滚动可见，“保存为文本...”存下全部）");
// Message of the error Action1Execute throws when the address box cannot take the focus.
const QString kFocusError = QStringLiteral("Cannot focus a disabled or invisible window");

// Default request: a page that echoes the caller's address, sent as if coming from a search
// engine's home page, by an old desktop browser.
const QString kDefaultUrl = QStringLiteral("http://ip.example.com/ip.asp");
const QString kDefaultReferer = QStringLiteral("http://www.bing.com/");
const QString kDefaultUserAgent = QStringLiteral(
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.2; SV1; Maxthon; .NET CLR 1.1.4322)");

QFont windowFont()
{
    // The window's captions are Chinese; where the classic CJK font is missing, take the CJK
    // font the system has.
    static const bool substituted = [] {
        // The substitution list is installed once, by the static initialiser; every later call
        // only builds the font.
        const QStringList cjk = {QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                                 QStringLiteral("Noto Serif CJK SC"),
                                 QStringLiteral("WenQuanYi Zen Hei")};
        QFont::insertSubstitutions(QStringLiteral("宋体"), cjk);
        return true;
    }();
    Q_UNUSED(substituted);
    // 12-pixel font, used for the whole window and again for Memo1.
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    return font;
}

// Returns the widget it was given, so creation and naming fit in one expression.
template <typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const QString &caption, int x, int y,
                    bool checked = false)
{
    // The box is sized to its caption before it is moved, so x and y give its top-left corner.
    auto *box = named(new QCheckBox(caption, parent), name);
    box->setChecked(checked);
    box->adjustSize();
    box->move(x, y);
    return box;
}

QLineEdit *edit(QWidget *parent, const char *name, int x, int y, int width, const QString &text)
{
    auto *line = named(new QLineEdit(text, parent), name);
    // Every edit box is 21 pixels high; only the position and width vary.
    line->setGeometry(x, y, width, 21);
    return line;
}

QPushButton *bitButton(QWidget *parent, const char *name, const QString &caption, const QRect &g,
                       const QString &glyph = QString())
{
    // A button gets an icon only when a resource path is given; the source page's buttons have
    // none.
    auto *button = named(new QPushButton(caption, parent), name);
    button->setGeometry(g);
    if (!glyph.isEmpty())
        button->setIcon(QIcon(glyph));
    return button;
}

QPlainTextEdit *memo(QWidget *parent, const char *name)
{
    // Starts wrapped with no horizontal scroll bar, the same state applyWordWrap gives for a
    // checked cbAutoWrap, which is created checked.
    auto *m = named(new QPlainTextEdit(parent), name);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return m;
}

QWidget *sheet(const char *name)
{
    // Created without a parent; addTab gives the page to PageControl1.
    auto *page = named(new QWidget, name);
    page->resize(kSheetWidth, kSheetHeight);
    return page;
}

} // namespace

// The same constant fills TxtUserAgent at start and is handed to the cURL clipboard hooks.
QString TFormQuorvel::defaultUserAgent()
{
    return kDefaultUserAgent;
}

TFormQuorvel::TFormQuorvel(QWidget *parent) : QWidget(parent)
{
    initialiseAppResources();
    FormQuorvel = this;
    setObjectName(QStringLiteral("FormQuorvel"));
    setFont(windowFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setWindowIcon(QIcon(QStringLiteral(":/quorvel/icons/quorvel.svg")));
    resize(kClientWidth, kClientHeight);
    // Without a primary screen the window keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Order matters: the subsystems take widgets made by createControls, and connectHandlers calls
    // followShownPage, which needs m_monitor. createPacketPage already uses m_traffic, so it must
    // exist before createControls.
    createControls();
    createSubsystems();
    connectHandlers();
    // The log view exists only after createPacketPage has run inside createControls.
    PacketLogView *log = m_traffic->logView();
    installFindBars({Memo1, Memo2, MemoEncodeStr, MemoDecodeStr}, log,
                    {EmbeddedWB1, EmbeddedWB2, Browser2, Browser3});
    // The HAR saver asks the monitor for its posts through the callback each time, so it sees the
    // current list and not a copy taken now.
    new HarSaver(this, log, RzStringGrid1, [this] { return m_monitor->posts().posts(); });
    // FormCreate runs last, once every control, subsystem and connection is in place.
    handlerEdge([this] { FormCreate(); });
}

TFormQuorvel::~TFormQuorvel()
{
    // The flag is shared with closeEvent, so the sniffer stops exactly once whether the window is
    // closed first or only deleted.
    if (!m_destroyed) {
        m_destroyed = true;
        handlerEdge([this] { FormDestroy(); });
    }
    if (FormQuorvel == this)
        FormQuorvel = nullptr;
}

void TFormQuorvel::createSubsystems()
{
    m_fetcher = new SourceFetcher(Memo1, this);
    // Starts from the check box's initial state (checked); cbIgnoreCacheClick handles later
    // changes.
    m_fetcher->setIgnoreCache(cbIgnoreCache->isChecked());
    m_source = new SourceEditor({.memo = Memo1,
                                 .codePages = ComboBoxLang,
                                 .browser = EmbeddedWB1,
                                 .codeView = EmbeddedWB2,
                                 .dialogParent = this},
                                this);
    // The editor reports a new source address into SourceAddress; the fetcher asks the editor for
    // the chosen code page when it needs one.
    m_source->sourceAddressChanged = [this](const QString &address) { SourceAddress = address; };
    m_fetcher->codePageSelection = [this] { return m_source->codePageSelection(); };
    // The end of a fetch runs the same endViewClick as the end of a view.
    connect(m_fetcher, &SourceFetcher::finished, this, [this] { endViewClick(); });

    m_monitor = new BrowserMonitor({.page = EmbeddedWB1,
                                    .status = Browser2,
                                    .report = Browser3,
                                    .resources = Memo2,
                                    .posts = RzStringGrid1,
                                    .dialogParent = this},
                                   this);
    // The monitor reads the navigation check boxes through this callback when it needs them, not
    // once at set-up.
    m_monitor->readChecks = [this] { return readNavigationChecks(); };
    // A page's document cookie replaces TxtCookie's text as soon as the monitor reports it.
    connect(m_monitor, &BrowserMonitor::documentCookie, TxtCookie, &QLineEdit::setText);

    CurlClipboard::Hooks curl;
    curl.readForm = [this] { return readRequestForm(); };
    curl.clientSettings = [this] { return sourceClientSettings(); };
    curl.showForm = [this](const RequestForm &form) { showPastedForm(form); };
    curl.defaultUserAgent = kDefaultUserAgent;
    // The hooks are moved into the clipboard helper, which is attached to BtnAction and TxtUrl.
    new CurlClipboard(BtnAction, TxtUrl, std::move(curl), this);
}

void TFormQuorvel::viewAddress(const QString &address)
{
    // click() emits clicked, so a fetch started here runs the same handlers as a press by the
    // user.
    TxtUrl->setText(address);
    BtnAction->click();
}

bool TFormQuorvel::isFetchRunning() const
{
    return m_fetcher->isRunning();
}

void TFormQuorvel::createControls()
{
    m_anchors = new Anchors(this);

    GroupBox1 = named(new QGroupBox(QStringLiteral(" 操作 "), this), "GroupBox1");
    GroupBox1->setGeometry(8, 8, 574, 169);
    auto *boxAnchors = new Anchors(GroupBox1);
    const QString labels[] = {QStringLiteral("网页地址："), QStringLiteral("伪装来源："),
                              QStringLiteral("客 户 端："), QStringLiteral("Cookie  ：")};
    QLabel **labelFields[] = {&Label1, &Label2, &Label3, &Label4};
    // Four rows 24 pixels apart: Label1 at y 24 and Label4 at y 96, each 4 pixels below its edit
    // box (20, 44, 68, 92).
    for (int i = 0; i < 4; ++i) {
        *labelFields[i] = new QLabel(labels[i], GroupBox1);
        (*labelFields[i])->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        (*labelFields[i])->move(16, 24 + 24 * i);
        (*labelFields[i])->adjustSize();
    }
    TxtUrl = edit(GroupBox1, "TxtUrl", 80, 20, 478, kDefaultUrl);
    TxtReferer = edit(GroupBox1, "TxtReferer", 80, 44, 478, kDefaultReferer);
    TxtUserAgent = edit(GroupBox1, "TxtUserAgent", 80, 68, 478, kDefaultUserAgent);
    // Narrower than the rows above: 80 + 412 = 492 leaves room for cbEditCookie at x 504.
    TxtCookie = edit(GroupBox1, "TxtCookie", 80, 92, 412, QString());
    for (QLineEdit *line : {TxtUrl, TxtReferer, TxtUserAgent, TxtCookie})
        boxAnchors->anchor(line, AnchorLeft | AnchorTop | AnchorRight);

    cbEditCookie = checkBox(GroupBox1, "cbEditCookie", QStringLiteral("自定义"), 504, 94);
    cbHeaders = checkBox(GroupBox1, "cbHeaders", QStringLiteral("Headers"), 80, 120);
    cbPost = checkBox(GroupBox1, "cbPost", QStringLiteral("POST"), 160, 120);
    cbUserAgent = checkBox(GroupBox1, "cbUserAgent", QStringLiteral("固定UA"), 240, 121);
    cbDesignMode = checkBox(GroupBox1, "cbDesignMode", QStringLiteral("设计模式"), 319, 121);
    cbCodeMode = checkBox(GroupBox1, "cbCodeMode", QStringLiteral("代码模式"), 399, 121);
    // Created disabled; cbCodeModeClick cannot fire until something enables it.
    cbCodeMode->setEnabled(false);
    cbJump = checkBox(GroupBox1, "cbJump", QStringLiteral("拦截跳转"), 80, 144);
    cbFrame = checkBox(GroupBox1, "cbFrame", QStringLiteral("拦截框架"), 160, 144);
    cbAutoWrap = checkBox(GroupBox1, "cbAutoWrap", QStringLiteral("自动换行"), 240, 144, true);
    NoScript = checkBox(GroupBox1, "NoScript", QStringLiteral("禁用脚本"), 320, 144);
    cbIgnoreCache =
        checkBox(GroupBox1, "cbIgnoreCache", QStringLiteral("禁止缓存"), 399, 144, true);
    cbAllData = checkBox(GroupBox1, "cbAllData", QStringLiteral("记录数据包"), 479, 144);
    // Hidden from the start, so cbAllDataClick runs only if something shows the box.
    cbAllData->setVisible(false);
    boxAnchors->anchor(cbEditCookie, AnchorTop | AnchorRight);
    for (QCheckBox *box : {cbJump, cbFrame, cbAutoWrap})
        boxAnchors->anchor(box, AnchorLeft | AnchorBottom);
    for (QCheckBox *box : {cbHeaders, cbPost, cbUserAgent, cbDesignMode, cbCodeMode, NoScript,
                           cbIgnoreCache, cbAllData})
        boxAnchors->anchor(box, AnchorLeft | AnchorTop);
    m_anchors->anchor(GroupBox1, AnchorLeft | AnchorTop | AnchorRight);

    BtnAction = bitButton(this, "BtnAction", QStringLiteral("查看"), QRect(592, 14, 75, 25),
                          QStringLiteral(":/quorvel/icons/view.svg"));
    BtnCancel = bitButton(this, "BtnCancel", QStringLiteral("放弃"), QRect(592, 46, 75, 25),
                          QStringLiteral(":/quorvel/icons/cancel.svg"));
    BtnRestore = bitButton(this, "BtnRestore", QStringLiteral("恢复原状"), QRect(585, 160, 83, 25),
                           QStringLiteral(":/quorvel/icons/restore.svg"));
    // Hidden until FormDblClick enters the compact layout.
    BtnRestore->setVisible(false);
    m_anchors->anchor(BtnAction, AnchorTop | AnchorRight);
    m_anchors->anchor(BtnCancel, AnchorTop | AnchorRight);

    PageControl1 = named(new QTabWidget(this), "PageControl1");
    PageControl1->setDocumentMode(true);
    PageControl1->tabBar()->setDrawBase(false);
    PageControl1->setStyleSheet(QStringLiteral(
        "QTabBar::tab { border: 1px solid palette(mid); padding: 3px 10px; margin-right: 2px;"
        " background: palette(button); }"
        "QTabBar::tab:selected { background: palette(light); border-color: palette(dark); }"));
    PageControl1->setGeometry(8, 184, 660, 333);
    // The creation order gives the tab indices: source 0, browser 1, analyzer 2, tools 3,
    // resources 4, POST 5, packets 6.
    createSourcePage();
    createBrowserPage();
    createAnalyzerPage();
    createToolsPage();
    createResourcePage();
    createPostPage();
    createPacketPage();
    // Index 3 is the tools page and index 6 the packet page.
    PageControl1->setTabVisible(3, false);
    PageControl1->setTabVisible(6, false);
    m_anchors->anchor(PageControl1, AnchorLeft | AnchorTop | AnchorRight | AnchorBottom);

    for (BrowserControl *browser : {EmbeddedWB1, EmbeddedWB2, Browser2, Browser3})
        addPrintCommands(this, browser);

    // Alt+D anywhere in the window runs Action1Execute, which focuses and selects the address.
    Action1 = named(new QAction(this), "Action1");
    Action1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_D));
    Action1->setShortcutContext(Qt::WindowShortcut);
    addAction(Action1);
}

void TFormQuorvel::createSourcePage()
{
    TabSheet1 = sheet("TabSheet1");
    auto *anchors = new Anchors(TabSheet1);
    Memo1 = memo(TabSheet1, "Memo1");
    Memo1->setFont(windowFont());
    // 546 pixels leave the column from x 552 to 649 for the code-page list and the buttons, which
    // stay against the right edge as the page grows.
    Memo1->setGeometry(0, 0, 546, 303);
    anchors->anchor(Memo1, AnchorLeft | AnchorTop | AnchorRight | AnchorBottom);

    ComboBoxLang = named(new QComboBox(TabSheet1), "ComboBoxLang");
    ComboBoxLang->setEditable(false);
    // The list starts with a single item, the automatic choice, whose data is "0".
    ComboBoxLang->addItem(QStringLiteral("自动选择编码"), QStringLiteral("0"));
    ComboBoxLang->setCurrentIndex(0);
    ComboBoxLang->setGeometry(552, 0, 97, 21);

    RzBitBtn2 =
        bitButton(TabSheet1, "RzBitBtn2", QStringLiteral("打开文件"), QRect(552, 26, 97, 20));
    RzBitBtn3 =
        bitButton(TabSheet1, "RzBitBtn3", QStringLiteral("来自浏览器"), QRect(552, 52, 97, 20));
    RzBitBtn1 =
        bitButton(TabSheet1, "RzBitBtn1", QStringLiteral("来自分析器"), QRect(552, 78, 97, 20));
    RzBitBtn4 =
        bitButton(TabSheet1, "RzBitBtn4", QStringLiteral("扔进浏览器"), QRect(552, 104, 97, 20));
    RzBitBtn5 =
        bitButton(TabSheet1, "RzBitBtn5", QStringLiteral("BaseHref"), QRect(576, 130, 73, 20));
    cbRecreate = checkBox(TabSheet1, "cbRecreate", QStringLiteral("每次重建"), 580, 166);
    for (QWidget *w : std::initializer_list<QWidget *>{ComboBoxLang, RzBitBtn2, RzBitBtn3,
                                                       RzBitBtn1, RzBitBtn4, RzBitBtn5, cbRecreate})
        anchors->anchor(w, AnchorTop | AnchorRight);
    PageControl1->addTab(TabSheet1, kCaptionSourcePage);
}

void TFormQuorvel::createBrowserPage()
{
    TabSheet2 = sheet("TabSheet2");
    auto *anchors = new Anchors(TabSheet2);
    // Both browsers fill the page; EmbeddedWB1 is created second and raised, so the live page
    // covers the code view.
    EmbeddedWB2 =
        named(new BrowserControl(BrowserControl::Role::Browser, TabSheet2), "EmbeddedWB2");
    EmbeddedWB1 =
        named(new BrowserControl(BrowserControl::Role::Browser, TabSheet2), "EmbeddedWB1");
    anchors->fill(EmbeddedWB2);
    anchors->fill(EmbeddedWB1);
    EmbeddedWB1->raise();
    // The code view is an editor of the page's markup: the page's own dialogs stay quiet there.
    EmbeddedWB2->setSilent(true);
    // The live page also downloads images, videos and background sounds, and bypasses the cache.
    EmbeddedWB1->setDownloadOptions(DownloadImages | DownloadVideos | DownloadBGSounds |
                                    DownloadAndIgnoreCache);
    PageControl1->addTab(TabSheet2, QStringLiteral("浏览器"));
}

void TFormQuorvel::createAnalyzerPage()
{
    TabSheet3 = sheet("TabSheet3");
    auto *layout = new QHBoxLayout(TabSheet3);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    RzGroupBar1 = named(new GroupBar(TabSheet3), "RzGroupBar1");
    RzGroupBar1->setFixedWidth(65);
    // Ten items, matched by index to RzGroup1Items0Click through RzGroup1Items9Click in
    // connectHandlers.
    RzGroup1 = new GroupBarGroup(QStringLiteral("分析器"), 228);
    RzGroup1->setObjectName(QStringLiteral("RzGroup1"));
    for (const char *caption :
         {"属性", "框架", "图像", "Html", "Flash", "链接", "CSS", "脚本", "媒体", "表单"})
        RzGroup1->addItem(QString::fromUtf8(caption));
    RzGroupBar1->addGroup(RzGroup1);
    Browser2 = named(new BrowserControl(BrowserControl::Role::Report, TabSheet3), "Browser2");
    layout->addWidget(RzGroupBar1);
    layout->addWidget(Browser2, 1);
    PageControl1->addTab(TabSheet3, QStringLiteral("分析器"));
}

void TFormQuorvel::createToolsPage()
{
    TabSheet4 = sheet("TabSheet4");
    auto *layout = new QHBoxLayout(TabSheet4);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    RzGroupBar2 = named(new GroupBar(TabSheet4), "RzGroupBar2");
    RzGroupBar2->setFixedWidth(97);
    RzGroup2 = new GroupBarGroup(QStringLiteral("加解密"), 108);
    RzGroup2->setObjectName(QStringLiteral("RzGroup2"));
    for (const char *caption : {"Escape", "UnEscape", "Encode", "Decode"})
        RzGroup2->addItem(QString::fromUtf8(caption));
    RzGroup2->open();
    RzGroupBar2->addGroup(RzGroup2);
    RzSplitter1 = named(new QSplitter(Qt::Vertical, TabSheet4), "RzSplitter1");
    RzSplitter1->setHandleWidth(4);
    MemoEncodeStr = memo(RzSplitter1, "MemoEncodeStr");
    MemoDecodeStr = memo(RzSplitter1, "MemoDecodeStr");
    RzSplitter1->addWidget(MemoEncodeStr);
    RzSplitter1->addWidget(MemoDecodeStr);
    // 139 pixels for the upper memo and 305 − 139 − 4 = 162 for the lower one, the 4 being the
    // handle width.
    RzSplitter1->setSizes({139, kSheetHeight - 139 - 4});
    layout->addWidget(RzGroupBar2);
    layout->addWidget(RzSplitter1, 1);
    PageControl1->addTab(TabSheet4, QStringLiteral("加解密"));
}

void TFormQuorvel::createResourcePage()
{
    TabSheet5 = sheet("TabSheet5");
    auto *layout = new QHBoxLayout(TabSheet5);
    layout->setContentsMargins(0, 0, 0, 0);
    RzSplitter2 = named(new QSplitter(Qt::Horizontal, TabSheet5), "RzSplitter2");
    RzGroupBar3 = named(new GroupBar(RzSplitter2), "RzGroupBar3");
    RzGroup3 = new GroupBarGroup(QStringLiteral("资源"), 208);
    RzGroup3->setObjectName(QStringLiteral("RzGroup3"));
    for (const char *caption : {"全部", "图像", "Flash", "CSS", "脚本", "媒体", "其它", "???"})
        RzGroup3->addItem(QString::fromUtf8(caption));
    // The ninth item (index 8) is drawn in the palette's link colour; group3's last handler
    // answers it.
    RzGroup3->addItem(QStringLiteral("微视频"), palette().color(QPalette::Link));
    RzGroupBar3->addGroup(RzGroup3);
    auto *right = named(new QWidget(RzSplitter2), "ResourcePane");
    auto *rightAnchors = new Anchors(right);
    // One address a line: long addresses scroll sideways rather than wrap.
    Memo2 = named(new QPlainTextEdit(right), "Memo2");
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Browser3 lies over Memo2 and is raised; FormCreate hides it, so the address list shows
    // first.
    Browser3 = named(new BrowserControl(BrowserControl::Role::Report, right), "Browser3");
    rightAnchors->fill(Memo2);
    rightAnchors->fill(Browser3);
    Browser3->raise();
    RzSplitter2->addWidget(RzGroupBar3);
    RzSplitter2->addWidget(right);
    // 71 pixels for the group bar and 581 for the pane; the stretch factor gives any later growth
    // to the pane.
    RzSplitter2->setSizes({71, kSheetWidth - 71});
    RzSplitter2->setStretchFactor(1, 1);
    layout->addWidget(RzSplitter2);
    PageControl1->addTab(TabSheet5, QStringLiteral("资源页"));
}

void TFormQuorvel::createPostPage()
{
    TabSheet6 = sheet("TabSheet6");
    auto *layout = new QVBoxLayout(TabSheet6);
    layout->setContentsMargins(0, 0, 0, 0);
    RzStringGrid1 = named(new StringGrid(3, 2, TabSheet6), "RzStringGrid1");
    RzStringGrid1->setColumnWidth(0, 60);
    // Widths 60, 292 and 284 add up to 636 pixels.
    RzStringGrid1->setColumnWidth(1, 292);
    RzStringGrid1->setColumnWidth(2, 284);
    layout->addWidget(RzStringGrid1);
    PageControl1->addTab(TabSheet6, QStringLiteral(" POST "));
}

void TFormQuorvel::createPacketPage()
{
    TabSheet7 = sheet("TabSheet7");
    auto *layout = new QVBoxLayout(TabSheet7);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_traffic->makeAddressBar(TabSheet7));
    // Shown while the memo's window starts past the log's first line: the memo alone would
    // pass for the whole log (select all and copy, for one).
    auto *before = named(new QLabel(TabSheet7), "LblPacketBefore");
    before->hide();
    layout->addWidget(before);
    MemoPacket = named(new QPlainTextEdit(TabSheet7), "MemoPacket");
    MemoPacket->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PacketLogView *packetLog = m_traffic->makeLogView(MemoPacket);
    connect(packetLog, &PacketLogView::windowChanged, before, [packetLog, before] {
        const std::uint64_t first = packetLog->windowStart();
        before->setText(kLinesBeforeCaption.arg(first));
        before->setVisible(first > 0);
    });
    MemoPacket->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MemoPacket, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // A new menu is made for each request and deletes itself once closed.
        QMenu *menu = makePacketMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // For a scroll area the requested position is in viewport coordinates, so it is mapped
        // from the viewport.
        menu->popup(MemoPacket->viewport()->mapToGlobal(at));
    });
    layout->addWidget(MemoPacket);
    PageControl1->addTab(TabSheet7, QStringLiteral("数据包"));
}

void TFormQuorvel::connectHandlers()
{
    // The mode is the page shown: kept as a value, not looked up by a tab's caption.
    const auto followShownPage = [this] {
        // Only the source page counts as source mode; every other page counts as browser mode, in
        // which the monitor records requests.
        m_mode = PageControl1->currentWidget() == TabSheet1 ? ViewMode::Source : ViewMode::Browser;
        m_monitor->setNotingRequests(m_mode == ViewMode::Browser);
    };
    connect(PageControl1, &QTabWidget::currentChanged, this, followShownPage);
    // Run once by hand for the page shown now; later page changes arrive through currentChanged,
    // FormCreate's switch to index 1 included.
    followShownPage();
    // Each handler is a member-function pointer wrapped in a lambda and routed through
    // connectHandler.
    auto on = [this](auto *sender, auto signal, void (TFormQuorvel::*handler)()) {
        connectHandler(sender, signal, this, [this, handler] { (this->*handler)(); });
    };
    on(BtnAction, &QPushButton::clicked, &TFormQuorvel::BtnActionClick);
    on(BtnCancel, &QPushButton::clicked, &TFormQuorvel::BtnCancelClick);
    on(BtnRestore, &QPushButton::clicked, &TFormQuorvel::BtnRestoreClick);
    on(TxtUrl, &QLineEdit::textChanged, &TFormQuorvel::TxtUrlChange);
    on(cbPost, &QCheckBox::clicked, &TFormQuorvel::cbPostClick);
    on(cbHeaders, &QCheckBox::clicked, &TFormQuorvel::cbHeadersClick);
    on(cbIgnoreCache, &QCheckBox::clicked, &TFormQuorvel::cbIgnoreCacheClick);
    on(cbUserAgent, &QCheckBox::clicked, &TFormQuorvel::cbUserAgentClick);
    on(cbAutoWrap, &QCheckBox::clicked, &TFormQuorvel::cbAutoWrapClick);
    on(cbDesignMode, &QCheckBox::clicked, &TFormQuorvel::cbDesignModeClick);
    on(cbCodeMode, &QCheckBox::clicked, &TFormQuorvel::cbCodeModeClick);
    on(cbAllData, &QCheckBox::clicked, &TFormQuorvel::cbAllDataClick);
    on(Action1, &QAction::triggered, &TFormQuorvel::Action1Execute);
    on(RzBitBtn1, &QPushButton::clicked, &TFormQuorvel::RzBitBtn1Click);
    on(RzBitBtn2, &QPushButton::clicked, &TFormQuorvel::RzBitBtn2Click);
    on(RzBitBtn3, &QPushButton::clicked, &TFormQuorvel::RzBitBtn3Click);
    on(RzBitBtn4, &QPushButton::clicked, &TFormQuorvel::RzBitBtn4Click);
    on(RzBitBtn5, &QPushButton::clicked, &TFormQuorvel::RzBitBtn5Click);

    using H = void (TFormQuorvel::*)();
    const H group1[] = {&TFormQuorvel::RzGroup1Items0Click, &TFormQuorvel::RzGroup1Items1Click,
                        &TFormQuorvel::RzGroup1Items2Click, &TFormQuorvel::RzGroup1Items3Click,
                        &TFormQuorvel::RzGroup1Items4Click, &TFormQuorvel::RzGroup1Items5Click,
                        &TFormQuorvel::RzGroup1Items6Click, &TFormQuorvel::RzGroup1Items7Click,
                        &TFormQuorvel::RzGroup1Items8Click, &TFormQuorvel::RzGroup1Items9Click};
    const H group2[] = {&TFormQuorvel::RzGroup2Items0Click, &TFormQuorvel::RzGroup2Items1Click,
                        &TFormQuorvel::RzGroup2Items2Click, &TFormQuorvel::RzGroup2Items3Click};
    // The resource group's handlers do not follow the item order: "CSS" is item 3 but calls
    // Items4Click, "其它" is item 6 and calls Items3Click.
    const H group3[] = {&TFormQuorvel::RzGroup3Items0Click, &TFormQuorvel::RzGroup3Items1Click,
                        &TFormQuorvel::RzGroup3Items2Click, &TFormQuorvel::RzGroup3Items4Click,
                        &TFormQuorvel::RzGroup3Items5Click, &TFormQuorvel::RzGroup3Items6Click,
                        &TFormQuorvel::RzGroup3Items3Click, &TFormQuorvel::RzGroup3Items7Click,
                        &TFormQuorvel::RzGroup3Items8Click};
    auto onItems = [this](GroupBarGroup *group, const H *handlers, int count) {
        connect(group, &GroupBarGroup::itemClicked, this, [this, handlers, count](int index) {
            // Indices outside the group's handler count are ignored.
            if (index >= 0 && index < count)
                handlerEdge([this, handler = handlers[index]] { (this->*handler)(); });
        });
    };
    // Static, because the connected lambdas keep pointers into these arrays after connectHandlers
    // returns; each call copies the tables again.
    static H g1[10], g2[4], g3[9];
    std::copy(std::begin(group1), std::end(group1), g1);
    std::copy(std::begin(group2), std::end(group2), g2);
    std::copy(std::begin(group3), std::end(group3), g3);
    onItems(RzGroup1, g1, 10);
    onItems(RzGroup2, g2, 4);
    onItems(RzGroup3, g3, 9);
    on(RzGroup1, &GroupBarGroup::closed, &TFormQuorvel::RzGroup1Close);
    on(RzGroup2, &GroupBarGroup::closed, &TFormQuorvel::RzGroup2Close);
    on(RzGroup3, &GroupBarGroup::closed, &TFormQuorvel::RzGroup3Close);

    // The browser's events are answered synchronously: the engine waits for the verdict.
    connect(
        EmbeddedWB1, &BrowserControl::beforeNavigate2, this,
        [this](BeforeNavigateEvent &e) { handlerEdge([&] { EmbeddedWB1BeforeNavigate2(e); }); },
        Qt::DirectConnection);
    connect(EmbeddedWB1, &BrowserControl::documentComplete, this,
            [this](const DocumentCompleteEvent &e) {
                handlerEdge([&] { EmbeddedWB1DocumentComplete(e); });
            });
    connect(
        EmbeddedWB1, &BrowserControl::newWindow3, this,
        [this](NewWindowEvent &e) { handlerEdge([&] { EmbeddedWB1NewWindow3(e); }); },
        Qt::DirectConnection);
    connect(
        EmbeddedWB1, &BrowserControl::windowClosing, this,
        [this](WindowClosingEvent &e) { handlerEdge([&] { EmbeddedWB1WindowClosing(e); }); },
        Qt::DirectConnection);
}

// ---- the window's own handlers ----

void TFormQuorvel::FormCreate()
{
    // Index 1 is the browser page; the switch emits currentChanged and puts the window in browser
    // mode.
    PageControl1->setCurrentIndex(1);
    setWindowTitle(QString::fromUtf16(kApplicationTitle));
    // Every browser starts on a blank page before design mode is turned on or Browser3 is hidden.
    for (BrowserControl *control : {EmbeddedWB2, EmbeddedWB1, Browser2, Browser3})
        control->Navigate(kAboutBlank);
    EmbeddedWB2->SetDesignMode(true);
    // Hides Browser3, leaving Memo2 visible on the resource page.
    Browser3->Visible(false);
    MemoEncodeStr->clear();
    MemoDecodeStr->clear();
    // ProgramDir always ends in '/', so names can be appended directly.
    ProgramDir = QCoreApplication::applicationDirPath() + u'/';
    FillListLang();
    Browser2->setTextEncoding(65001);
    Browser3->setTextEncoding(65001);
    // The log and the tools stay hidden unless the user asks for them (QUORVEL_SHOW_HIDDEN=1).
    applyShowHidden();
    m_traffic->applyDecryptSetting();
    m_traffic->applyProxyPortSetting();
    // The sniffer's registration is not checked: without it the resource list stays empty.
    try {
        m_monitor->startSniffer();
    } catch (...) {
    }
}

void TFormQuorvel::FormPaint()
{
    // RzGroup1 starts closed, so the first paint shows the resource page (index 4) and opens the
    // analyzer and resource groups. Later paints return here while RzGroup1 stays open.
    if (RzGroup1->isOpen())
        return;
    PageControl1->setCurrentIndex(4);
    RzGroup1->open();
    RzGroup3->open();
}

void TFormQuorvel::FormResize()
{
    // Keeps the restore button at the top, 13 pixels in from the frame's right edge, after every
    // resize.
    BtnRestore->move(frameGeometry().width() - BtnRestore->width() - 13, 0);
}

void TFormQuorvel::FormDblClick()
{
    // Already compact: a second double-click changes nothing.
    if (!GroupBox1->isVisible())
        return;
    GroupBox1->setVisible(false);
    BtnAction->setVisible(false);
    BtnCancel->setVisible(false);
    BtnRestore->setVisible(true);
    // The tab control is released from its anchors and m_compact is set, so resizeEvent alone
    // keeps it filling the window.
    m_anchors->release(PageControl1);
    m_compact = true;
    PageControl1->setGeometry(rect());
}

void TFormQuorvel::BtnRestoreClick()
{
    GroupBox1->setVisible(true);
    BtnAction->setVisible(true);
    BtnCancel->setVisible(true);
    BtnRestore->setVisible(false);
    m_compact = false;
    const QRect outer = frameGeometry();
    // Back at (8, 184) as in createControls, sized from the outer frame minus the group box and
    // margins. Re-anchoring then makes later resizes follow the window again.
    PageControl1->setGeometry(8, 184, outer.width() - 23,
                              outer.height() - GroupBox1->height() - 46);
    m_anchors->anchor(PageControl1, AnchorLeft | AnchorTop | AnchorRight | AnchorBottom);
}

void TFormQuorvel::applyWordWrap(QPlainTextEdit *m, bool wrap)
{
    m->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The horizontal scroll bar is shown only when lines do not wrap.
    m->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

void TFormQuorvel::cbAutoWrapClick()
{
    // Only the source memo and the two tool memos follow the box; Memo2 and MemoPacket keep their
    // own settings.
    for (QPlainTextEdit *m : {Memo1, MemoEncodeStr, MemoDecodeStr})
        applyWordWrap(m, cbAutoWrap->isChecked());
}

void TFormQuorvel::Action1Execute()
{
    // Example: in the compact layout GroupBox1 is hidden, so TxtUrl is not visible and Alt+D
    // throws kFocusError instead of focusing it.
    if (!TxtUrl->isVisible() || !TxtUrl->isEnabled())
        throw std::runtime_error(kFocusError.toStdString());
    TxtUrl->setFocus(Qt::ShortcutFocusReason);
    TxtUrl->selectAll();
}

void TFormQuorvel::FormDestroy()
{
    // Paired with startSniffer in FormCreate.
    m_monitor->stopSniffer();
}

// ---- window events ----

void TFormQuorvel::paintEvent(QPaintEvent *event)
{
    // The base class paints first; FormPaint then runs on every paint event.
    QWidget::paintEvent(event);
    handlerEdge([this] { FormPaint(); });
}

void TFormQuorvel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // In the compact layout the tab control follows the window here, since its anchors were
    // released.
    if (m_compact)
        PageControl1->setGeometry(rect());
    handlerEdge([this] { FormResize(); });
}

// The view button is the window's default button: Enter presses it from the controls that have
// no use of their own for the key (the edit boxes, the check boxes, the code-page list, the page
// control's tabs), which leave it to the window. Memos and browser pages keep Enter as text; a
// browser page hands back the keys its document did not use, so the test is by the control
// that has the focus, not by who passed the key on.
void TFormQuorvel::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad flag is dropped, so Enter on the keypad with no other modifier counts as a plain
    // Enter.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    QWidget *focus = QApplication::focusWidget();
    const bool takesDefault = qobject_cast<QLineEdit *>(focus) ||
                              qobject_cast<QCheckBox *>(focus) ||
                              qobject_cast<QComboBox *>(focus) || qobject_cast<QTabBar *>(focus) ||
                              qobject_cast<QTabWidget *>(focus);
    // In the compact layout BtnAction is hidden, so Enter falls through to the base class.
    if (enter && modifiers == Qt::NoModifier && takesDefault && BtnAction->isVisible() &&
        BtnAction->isEnabled()) {
        event->accept();
        BtnAction->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormQuorvel::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
    // Only a double-click on the window's own background, with no child under the pointer,
    // switches layouts.
    if (childAt(event->position().toPoint()) == nullptr)
        handlerEdge([this] { FormDblClick(); });
}

void TFormQuorvel::closeEvent(QCloseEvent *event)
{
    // Shares the guard with the destructor, so FormDestroy runs once even when both close and
    // destruction happen.
    if (!m_destroyed) {
        m_destroyed = true;
        handlerEdge([this] { FormDestroy(); });
    }
    QWidget::closeEvent(event);
}

} // namespace quorvel
