// The browser control's navigation bookkeeping fed with engine events by hand, without the
// engine: the answers it gives are what the control carries out.
#include "platform/NavigationTracker.h"

#include <gtest/gtest.h>

#include <QThread>

#include <functional>
#include <vector>

using namespace quorvel;
using Action = NavigationAnswer::Action;

namespace {

// Page and Other are ordinary addresses. TextA and TextB sit on the host the fixture treats as
// text addresses, on different ports. Launcher is the data: document the engine is expected to ask
// about in the launcher tests.
const QUrl Page(QStringLiteral("http://site.test/page"));
const QUrl Other(QStringLiteral("http://site.test/other"));
const QUrl TextA(QStringLiteral("http://127.1.2.3:4000/quorvel-text/aaaa"));
const QUrl TextB(QStringLiteral("http://127.1.2.3:4001/quorvel-text/bbbb"));
const QUrl Launcher(QStringLiteral("data:text/html;charset=UTF-8,launcher"));

// A tracker whose text addresses are those on 127.1.2.3, and which notes the texts it forgets.
struct Fixture
{
    // forgotten gathers, in call order, every address the tracker passes to its forget callback.
    QList<QUrl> forgotten;
    NavigationTracker tracker;
    // The first callback tells text addresses apart by host alone, the second records forgotten
    // texts, and refuseLocalFiles is passed straight through; the local-file tests build the
    // fixture with true.
    explicit Fixture(bool refuseLocalFiles = false)
        : tracker([](const QUrl &u) { return u.host() == QLatin1String("127.1.2.3"); },
                  [this](const QUrl &u) { forgotten.append(u); }, refuseLocalFiles)
    {
    }
    // The engine asks, the control raises its event, the handlers leave cancel as given.
    NavigationAnswer ask(const QUrl &url, NavigationKind kind, bool mainFrame = true,
                         bool cancel = false, AnsweredNavigation *answered = nullptr)
    {
        NavigationAnswer a = tracker.navigationRequested(url, kind, mainFrame);
        if (a.action == Action::Ask) {
            const AnsweredNavigation r = tracker.navigationAnswered(cancel);
            if (answered)
                *answered = r;
        }
        return a;
    }
};

} // namespace

TEST(NavigationTracker, OwnNavigationCarriesTheCallersAddressAndBodyOnce)
{
    Fixture f;
    // The caller's address is kept exactly as written, uppercase scheme included. It is handed
    // back in the answer in place of the engine's form of the URL, together with the body, which
    // makes the request a post.
    f.tracker.navigate(QStringLiteral("HTTP://site.test/page"), QByteArray("a=1"));
    EXPECT_TRUE(f.tracker.ownNavigationPending());
    AnsweredNavigation answered;
    // A typed main-frame request that is not cancelled is accepted with the options applied.
    // Launcher scripts are not wanted for a plain own navigation.
    const NavigationAnswer a = f.ask(Page, NavigationKind::Typed, true, false, &answered);
    EXPECT_EQ(a.action, Action::Ask);
    EXPECT_EQ(a.url, QStringLiteral("HTTP://site.test/page"));
    EXPECT_TRUE(a.isTopLevel);
    EXPECT_TRUE(a.isPost);
    EXPECT_EQ(a.postData, QByteArray("a=1"));
    EXPECT_TRUE(answered.accept);
    EXPECT_TRUE(answered.applyOptions);
    EXPECT_FALSE(answered.scriptsForLauncher);
    EXPECT_FALSE(f.tracker.ownNavigationPending());
    // The same address asked again (a reload of the engine's) is no longer the control's own.
    const NavigationAnswer again = f.ask(Page, NavigationKind::Typed);
    EXPECT_EQ(again.url, Page.toString());
    EXPECT_FALSE(again.isPost);
}

TEST(NavigationTracker, OnlyATypedMainFrameNavigationIsTheOwnOne)
{
    struct Case
    {
        const char *name;
        NavigationKind kind;
        bool mainFrame;
        // own tells whether the request should take the pending address and body.
        bool own;
    } cases[] = {
        {"typed, main frame", NavigationKind::Typed, true, true},
        {"typed, frame", NavigationKind::Typed, false, false},
        {"link", NavigationKind::Link, true, false},
        {"script", NavigationKind::Other, true, false},
        {"form", NavigationKind::FormSubmitted, true, false},
        {"reload", NavigationKind::Reload, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Every case starts with an own navigation pending and then asks for Other. Only the typed
        // main-frame request takes the pending address and the b=2 body.
        f.tracker.navigate(QStringLiteral("own address"), QByteArray("b=2"));
        const NavigationAnswer a = f.ask(Other, c.kind, c.mainFrame);
        EXPECT_EQ(a.action, Action::Ask);
        EXPECT_EQ(a.isTopLevel, c.mainFrame);
        EXPECT_EQ(a.url, c.own ? QStringLiteral("own address") : Other.toString());
        EXPECT_EQ(a.isPost, c.own);
        // A frame navigation leaves the own navigation waiting; a top-level one replaces it.
        EXPECT_EQ(f.tracker.ownNavigationPending(), !c.mainFrame);
    }
}

TEST(NavigationTracker, CancelledOwnNavigationIsDroppedAndItsTextForgotten)
{
    Fixture f;
    // A registered text is reported as about:blank. Cancelling its request drops it at once, so
    // TextA is forgotten without ever having loaded.
    f.tracker.loadText(TextA);
    AnsweredNavigation answered;
    const NavigationAnswer a = f.ask(TextA, NavigationKind::Typed, true, true, &answered);
    EXPECT_EQ(a.url, QStringLiteral("about:blank"));
    EXPECT_FALSE(answered.accept);
    EXPECT_FALSE(answered.applyOptions);
    EXPECT_EQ(f.forgotten, QList<QUrl>{TextA});
    EXPECT_FALSE(f.tracker.ownNavigationPending());
}

TEST(NavigationTracker, LoadedTextSaysAboutBlankAndIsForgottenOnceShown)
{
    Fixture f;
    f.tracker.loadText(TextA);
    // The text is reported as about:blank at every stage: the request, location() while it is
    // shown, and the completion event. It is forgotten when its load finishes, not when it is
    // shown.
    EXPECT_EQ(f.ask(TextA, NavigationKind::Typed).url, QStringLiteral("about:blank"));
    f.tracker.loadStarted();
    EXPECT_TRUE(f.tracker.loading());
    f.tracker.urlChanged(TextA);
    EXPECT_TRUE(f.tracker.showingText());
    EXPECT_EQ(f.tracker.location(TextA.toString()), QStringLiteral("about:blank"));
    const LoadAnswer done = f.tracker.loadFinished(TextA, LoadEnd::Succeeded);
    EXPECT_EQ(done.action, LoadAnswer::Action::Complete);
    EXPECT_EQ(done.eventUrl, QStringLiteral("about:blank"));
    EXPECT_TRUE(done.ok);
    EXPECT_FALSE(f.tracker.loading());
    EXPECT_EQ(f.forgotten, QList<QUrl>{TextA});
    // A page replaces the text.
    f.ask(Page, NavigationKind::Link);
    f.tracker.urlChanged(Page);
    EXPECT_FALSE(f.tracker.showingText());
    EXPECT_EQ(f.tracker.location(Page.toString()), Page.toString());
    EXPECT_EQ(f.tracker.loadFinished(Page, LoadEnd::Succeeded).eventUrl, Page.toString());
}

TEST(NavigationTracker, ANewTextForgetsThePreviousOne)
{
    Fixture f;
    f.tracker.loadText(TextA);
    // Registering a second text forgets the first right away, and any later own navigation forgets
    // the current one.
    f.tracker.loadText(TextB);
    EXPECT_EQ(f.forgotten, QList<QUrl>{TextA});
    f.tracker.navigate(Page.toString(), {});
    EXPECT_EQ(f.forgotten, (QList<QUrl>{TextA, TextB}));
}

TEST(NavigationTracker, AnEarlierDocumentFinishingAfterATextAsksForTheTextAgain)
{
    // Text A is shown; B is asked for; A's load ends after B's navigation was answered: the
    // engine may have dropped B, so B is asked for again, and that second request raises no
    // event of its own.
    Fixture f;
    // The order of steps is the point here: A is let go, then B is registered and let go, and only
    // then does A's load end.
    f.tracker.loadText(TextA);
    f.ask(TextA, NavigationKind::Typed);
    f.tracker.loadText(TextB);
    EXPECT_EQ(f.ask(TextB, NavigationKind::Typed).action, Action::Ask);
    const LoadAnswer late = f.tracker.loadFinished(TextA, LoadEnd::Succeeded);
    // The tracker names B to ask for again and stays loading. The repeated request is then
    // answered Accept, so it raises no second event, and B completes as about:blank.
    EXPECT_EQ(late.action, LoadAnswer::Action::AskTextAgain);
    EXPECT_EQ(late.textUrl, TextB);
    EXPECT_TRUE(f.tracker.loading());
    EXPECT_EQ(f.tracker.navigationRequested(TextB, NavigationKind::Typed, true).action,
              Action::Accept);
    f.tracker.urlChanged(TextB);
    const LoadAnswer done = f.tracker.loadFinished(TextB, LoadEnd::Succeeded);
    EXPECT_EQ(done.action, LoadAnswer::Action::Complete);
    EXPECT_EQ(done.eventUrl, QStringLiteral("about:blank"));
    EXPECT_EQ(f.forgotten, (QList<QUrl>{TextA, TextB}));
}

TEST(NavigationTracker, ATextNotYetAskedForIsAskedAgainWithItsEventStillToCome)
{
    Fixture f;
    // B was registered but never asked about, so AskTextAgain still owes B's event. The later
    // request therefore gets Ask with about:blank.
    f.tracker.loadText(TextB);
    // An earlier page ends before the engine asked about B: B's own event is still owed.
    EXPECT_EQ(f.tracker.loadFinished(Page, LoadEnd::Succeeded).action,
              LoadAnswer::Action::AskTextAgain);
    const NavigationAnswer a = f.ask(TextB, NavigationKind::Typed);
    EXPECT_EQ(a.action, Action::Ask);
    EXPECT_EQ(a.url, QStringLiteral("about:blank"));
}

TEST(NavigationTracker, AskingForATextAgainStopsAfterThreeTimes)
{
    Fixture f;
    f.tracker.loadText(TextB);
    // Each of three late load ends asks for the text again. The fourth gives up and completes the
    // load that actually ended, reporting Page.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.tracker.loadFinished(Page, LoadEnd::Succeeded).action,
                  LoadAnswer::Action::AskTextAgain);
    const LoadAnswer last = f.tracker.loadFinished(Page, LoadEnd::Succeeded);
    EXPECT_EQ(last.action, LoadAnswer::Action::Complete);
    EXPECT_EQ(last.eventUrl, Page.toString());
}

TEST(NavigationTracker, LoadEnds)
{
    struct Case
    {
        const char *name;
        LoadEnd end;
        LoadAnswer::Action action;
        bool ok;
    } cases[] = {
        {"succeeded", LoadEnd::Succeeded, LoadAnswer::Action::Complete, true},
        {"failed", LoadEnd::Failed, LoadAnswer::Action::Complete, false},
        {"stopped", LoadEnd::Stopped, LoadAnswer::Action::Quiet, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A stopped load ends loading but raises nothing. Success and failure both complete with
        // the loaded address, and ok tells them apart.
        f.tracker.loadStarted();
        const LoadAnswer a = f.tracker.loadFinished(Page, c.end);
        EXPECT_EQ(a.action, c.action);
        EXPECT_FALSE(f.tracker.loading());
        if (c.action == LoadAnswer::Action::Complete) {
            EXPECT_EQ(a.ok, c.ok);
            EXPECT_EQ(a.eventUrl, Page.toString());
        }
    }
}

// Whether the top-level document may still change, step by step: what tests wait for instead of
// a fixed time when something must not have loaded.
TEST(NavigationTracker, ANavigationIsUnderWayUntilItsLoadEnds)
{
    // A local file address, used by the refusal case with a fixture that refuses local files.
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/x.html"));
    struct Step
    {
        const char *name;
        std::function<void(Fixture &)> run;
        bool underWay;
    };
    const auto started = [](Fixture &f) { f.tracker.loadStarted(); };
    const auto created = [](Fixture &f) { f.tracker.documentCreated(); };
    // A navigation is under way from the moment the control asks for one until its load ends,
    // stops, is cancelled or is refused. A frame's navigation never counts.
    struct Case
    {
        const char *name;
        bool refuseLocalFiles;
        std::vector<Step> steps;
    } cases[] = {
        {"own navigation",
         false,
         {{"asked of the control", [](Fixture &f) { f.tracker.navigate(Page.toString(), {}); },
           true},
          {"let go", [](Fixture &f) { f.ask(Page, NavigationKind::Typed); }, true},
          {"load started", started, true},
          {"document made", created, true},
          {"load ended", [](Fixture &f) { f.tracker.loadFinished(Page, LoadEnd::Succeeded); },
           false}}},
        {"loaded text",
         false,
         {{"asked of the control", [](Fixture &f) { f.tracker.loadText(TextA); }, true},
          {"let go", [](Fixture &f) { f.ask(TextA, NavigationKind::Typed); }, true},
          {"load started", started, true},
          {"load ended", [](Fixture &f) { f.tracker.loadFinished(TextA, LoadEnd::Succeeded); },
           false}}},
        {"own navigation cancelled by a handler",
         false,
         {{"asked of the control", [](Fixture &f) { f.tracker.navigate(Page.toString(), {}); },
           true},
          {"cancelled", [](Fixture &f) { f.ask(Page, NavigationKind::Typed, true, true); },
           false}}},
        {"own navigation to a local file refused",
         true,
         {{"asked of the control", [&](Fixture &f) { f.tracker.navigate(file.toString(), {}); },
           true},
          {"refused",
           [&](Fixture &f) { f.tracker.navigationRequested(file, NavigationKind::Typed, true); },
           false}}},
        {"a link of the page",
         false,
         {{"let go", [](Fixture &f) { f.ask(Other, NavigationKind::Link); }, true},
          {"load started", started, true},
          {"load stopped", [](Fixture &f) { f.tracker.loadFinished(Other, LoadEnd::Stopped); },
           false}}},
        {"a frame's navigation",
         false,
         {{"let go", [](Fixture &f) { f.ask(Other, NavigationKind::Link, false); }, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tracker per case, checked idle before the first step and then against each
        // step's expected value.
        Fixture f(c.refuseLocalFiles);
        EXPECT_FALSE(f.tracker.navigationUnderWay());
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.name);
            step.run(f);
            EXPECT_EQ(f.tracker.navigationUnderWay(), step.underWay);
        }
    }
}

TEST(NavigationTracker, LauncherStaysOutOfSight)
{
    Fixture f;
    // Page is the launcher's target, and these header lines are meant for it alone. The last
    // argument is the location to report while the launcher is displayed.
    const QList<HeaderLine> headers{{"X-Test", "1"}, {"Cookie", "a=b"}};
    f.tracker.navigateThroughLauncher(QStringLiteral("http://site.test/page"), QByteArray("p=1"),
                                      Page, headers, QStringLiteral("http://site.test/before"));
    // The launcher's own navigation carries the caller's event; its script has to run.
    AnsweredNavigation answered;
    // The launcher's data: request raises the caller's event with the caller's address and body.
    // Its scripts must run, but the options are held back for the target.
    const NavigationAnswer launcher =
        f.ask(Launcher, NavigationKind::Typed, true, false, &answered);
    EXPECT_EQ(launcher.action, Action::Ask);
    EXPECT_EQ(launcher.url, QStringLiteral("http://site.test/page"));
    EXPECT_EQ(launcher.postData, QByteArray("p=1"));
    EXPECT_TRUE(answered.accept);
    EXPECT_TRUE(answered.scriptsForLauncher);
    EXPECT_FALSE(answered.applyOptions);
    f.tracker.urlChanged(Launcher);
    // While the launcher is displayed, location() reports the address from before it, and the
    // launcher's own load end raises nothing.
    EXPECT_EQ(f.tracker.location(Launcher.toString()), QStringLiteral("http://site.test/before"));
    EXPECT_EQ(f.tracker.loadFinished(Launcher, LoadEnd::Succeeded).action,
              LoadAnswer::Action::Ignore);

    // The launcher navigating on to its target (a trailing "/" aside): no second event, the
    // options go to the target, the header lines go with its request once.
    f.tracker.formPosted(Page, QByteArray("p=1"));
    const NavigationAnswer on = f.ask(Page, NavigationKind::FormSubmitted);
    const QUrl target(QStringLiteral("http://site.test/page/"));
    EXPECT_EQ(on.action, Action::Accept);
    EXPECT_TRUE(on.applyOptions);
    // headersFor hands the lines out once: the first call returns both and the second nothing. The
    // trailing slash on target still matches Page.
    ASSERT_EQ(f.tracker.headersFor(target).size(), 2);
    EXPECT_TRUE(f.tracker.headersFor(target).isEmpty());
    // A late load end of the launcher is ignored as well; only the target's load completes with an
    // event.
    EXPECT_EQ(f.tracker.loadFinished(Launcher, LoadEnd::Succeeded).action,
              LoadAnswer::Action::Ignore);
    f.tracker.urlChanged(Page);
    EXPECT_EQ(f.tracker.location(Page.toString()), Page.toString());
    const LoadAnswer done = f.tracker.loadFinished(Page, LoadEnd::Succeeded);
    EXPECT_EQ(done.action, LoadAnswer::Action::Complete);
    EXPECT_EQ(done.eventUrl, Page.toString());
    EXPECT_FALSE(f.tracker.ownNavigationPending());
    // The launcher's post was taken by its own navigation, not left for a later form.
    EXPECT_FALSE(f.ask(Page, NavigationKind::FormSubmitted).isPost);
}

TEST(NavigationTracker, HeadersGoOnlyToTheLauncherTarget)
{
    Fixture f;
    // The header lines are withheld until the launcher itself has been let go, and are then given
    // only for the target address.
    f.tracker.navigateThroughLauncher(Page.toString(), {}, Page, {{"X-Test", "1"}},
                                      QStringLiteral("about:blank"));
    // Not before the launcher has been let go, and never to another address.
    EXPECT_TRUE(f.tracker.headersFor(Page).isEmpty());
    f.ask(Launcher, NavigationKind::Typed);
    EXPECT_TRUE(f.tracker.headersFor(Other).isEmpty());
    EXPECT_EQ(f.tracker.headersFor(Page).size(), 1);
}

TEST(NavigationTracker, AnotherTopLevelNavigationEndsTheLauncher)
{
    Fixture f;
    f.tracker.navigateThroughLauncher(Page.toString(), {}, Page, {{"X-Test", "1"}},
                                      QStringLiteral("http://site.test/before"));
    f.ask(Launcher, NavigationKind::Typed);
    // A script navigation elsewhere ends the launcher. Its headers, the location it kept and the
    // own navigation are all dropped, and Other is asked like any page.
    const NavigationAnswer a = f.ask(Other, NavigationKind::Other);
    EXPECT_EQ(a.action, Action::Ask);
    EXPECT_EQ(a.url, Other.toString());
    EXPECT_TRUE(f.tracker.headersFor(Page).isEmpty());
    EXPECT_EQ(f.tracker.location(Other.toString()), Other.toString());
    EXPECT_FALSE(f.tracker.ownNavigationPending());
}

TEST(NavigationTracker, CancelledLauncherLeavesThePreviousLocation)
{
    Fixture f;
    f.tracker.navigateThroughLauncher(Page.toString(), {}, Page, {},
                                      QStringLiteral("http://site.test/before"));
    AnsweredNavigation answered;
    // Cancelling the launcher's request drops it, and location() keeps reporting the previous
    // address.
    f.ask(Launcher, NavigationKind::Typed, true, true, &answered);
    EXPECT_FALSE(answered.accept);
    EXPECT_FALSE(f.tracker.ownNavigationPending());
    EXPECT_EQ(f.tracker.location(QStringLiteral("http://site.test/before")),
              QStringLiteral("http://site.test/before"));
}

TEST(NavigationTracker, FormPostsGoWithTheirOwnNavigation)
{
    struct Case
    {
        const char *name;
        NavigationKind kind;
        bool mainFrame;
        bool isPost;
    } cases[] = {
        {"form, top level", NavigationKind::FormSubmitted, true, true},
        {"script submit", NavigationKind::Other, true, true},
        {"form in a frame", NavigationKind::FormSubmitted, false, true},
        {"link to the action", NavigationKind::Link, true, false},
        {"typed action", NavigationKind::Typed, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Two posts are recorded for the same action, the first with a fragment. The fragment does
        // not separate them, so the first recorded body is the one a matching navigation carries.
        f.tracker.formPosted(QUrl(QStringLiteral("http://site.test/page#part")), "old=1");
        f.tracker.formPosted(Page, "q=1");
        const NavigationAnswer a = f.ask(Page, c.kind, c.mainFrame);
        EXPECT_EQ(a.isPost, c.isPost);
        if (c.isPost) {
            // The first entry list of the form is its own; the others of that form go too.
            EXPECT_EQ(a.postData, QByteArray("old=1"));
            EXPECT_FALSE(f.ask(Page, c.kind, c.mainFrame).isPost);
        }
    }
}

TEST(NavigationTracker, AFormPostWaitsOnlyAWhile)
{
    Fixture f;
    // The third argument gives the record a life in milliseconds. Once that life has passed, the
    // record no longer attaches to a form submit.
    f.tracker.formPosted(Page, "q=1", 1);
    QThread::msleep(5); // the record's 1 ms life must really pass: the tracker reads the clock
    EXPECT_FALSE(f.ask(Page, NavigationKind::FormSubmitted).isPost);
}

TEST(NavigationTracker, LocalFilesAreRefusedWhereAsked)
{
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/x.html"));
    // With refuseLocalFiles set, file addresses are refused outright in main frames and frames
    // alike, so no event is raised. Without it they are asked about like any page.
    Fixture report(true);
    EXPECT_EQ(report.tracker.navigationRequested(file, NavigationKind::Link, true).action,
              Action::Refuse);
    EXPECT_EQ(report.tracker.navigationRequested(file, NavigationKind::Other, false).action,
              Action::Refuse);
    Fixture browser(false);
    EXPECT_EQ(browser.tracker.navigationRequested(file, NavigationKind::Link, true).action,
              Action::Ask);
}

TEST(NavigationTracker, TheTextStillLoadingIsForgottenWhenTheTrackerGoes)
{
    QList<QUrl> forgotten;
    {
        // The tracker is destroyed at the end of the scope while TextA is still registered, and
        // the forget callback still runs for it.
        NavigationTracker tracker([](const QUrl &) { return true; },
                                  [&](const QUrl &u) { forgotten.append(u); }, false);
        tracker.loadText(TextA);
    }
    EXPECT_EQ(forgotten, QList<QUrl>{TextA});
}

TEST(NavigationTracker, ARedirectBeforeTheDocumentIsTheServersAndGoesOn)
{
    // The engine names a server's redirect and a document's own alike. Before the navigation
    // let go has made its document, a redirect is the server's: no second event, so no jump
    // check sees it. Once a document exists, a redirect is that document's (a refresh, a
    // script) and asks like any navigation; so do frames' redirects.
    struct Case
    {
        const char *name;
        bool own;
        bool mainFrame;
        bool documentMade;
        bool loadEnded;
        Action action;
    } cases[] = {
        {"own, top level", true, true, false, false, Action::Accept},
        {"link, top level", false, true, false, false, Action::Accept},
        {"frame", false, false, false, false, Action::Ask},
        {"refresh of the document made", true, true, true, false, Action::Ask},
        {"after the load ended", false, true, false, true, Action::Ask},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Each case sets up an own or link navigation, then optionally a made document or an ended
        // load, and asks for a redirect to Other. Only a main-frame redirect of a let-go
        // navigation before its document exists is accepted quietly.
        if (c.own)
            f.tracker.navigate(Page.toString(), {});
        f.ask(Page, c.own ? NavigationKind::Typed : NavigationKind::Link, c.mainFrame);
        if (c.documentMade)
            f.tracker.documentCreated();
        if (c.loadEnded)
            f.tracker.loadFinished(Page, LoadEnd::Succeeded);
        const NavigationAnswer a = f.ask(Other, NavigationKind::Redirect, c.mainFrame);
        EXPECT_EQ(a.action, c.action);
        // Redirects never take the options, whether accepted or asked.
        EXPECT_FALSE(a.applyOptions);
        if (c.action == Action::Ask) {
            EXPECT_EQ(a.url, Other.toString());
        }
    }
    // A chain of server redirects goes on quietly to its end.
    Fixture f;
    // The hops Page to Other and back to Page are both accepted quietly, and the completion still
    // reports the final address.
    f.ask(Page, NavigationKind::Link);
    EXPECT_EQ(f.ask(Other, NavigationKind::Redirect).action, Action::Accept);
    EXPECT_EQ(f.ask(Page, NavigationKind::Redirect).action, Action::Accept);
    EXPECT_EQ(f.tracker.loadFinished(Page, LoadEnd::Succeeded).eventUrl, Page.toString());
    // A refused navigation lets nothing go.
    f.ask(Other, NavigationKind::Link, true, true);
    EXPECT_EQ(f.ask(Page, NavigationKind::Redirect).action, Action::Ask);
}

TEST(NavigationTracker, ARedirectOfTheLauncherTargetIsTheTarget)
{
    Fixture f;
    f.tracker.navigateThroughLauncher(Page.toString(), {}, Page, {},
                                      QStringLiteral("http://site.test/before"));
    f.ask(Launcher, NavigationKind::Typed);
    // Even after the launcher made its document, redirects on the way to the target count as the
    // target's and go through. location() keeps the previous address until urlChanged reports the
    // target.
    f.tracker.documentCreated(); // the launcher's: it navigates on by a refresh
    EXPECT_EQ(f.ask(Page, NavigationKind::Redirect).action, Action::Accept);
    EXPECT_EQ(f.ask(Other, NavigationKind::Redirect).action, Action::Accept);
    EXPECT_EQ(f.tracker.location(Page.toString()), QStringLiteral("http://site.test/before"));
    f.tracker.urlChanged(Other);
    EXPECT_EQ(f.tracker.location(Other.toString()), Other.toString());
    const LoadAnswer done = f.tracker.loadFinished(Other, LoadEnd::Succeeded);
    EXPECT_EQ(done.action, LoadAnswer::Action::Complete);
    EXPECT_EQ(done.eventUrl, Other.toString());
}

TEST(NavigationTracker, AddressesAreWrittenAsOnTheWire)
{
    Fixture f;
    // Spaces and non-ASCII text are percent-encoded, as UTF-8, in requests, frame requests and
    // completion events alike.
    const QUrl spaced(QStringLiteral("http://site.test/p q?k=中#f g"));
    const QString wire = QStringLiteral("http://site.test/p%20q?k=%E4%B8%AD#f%20g");
    EXPECT_EQ(f.ask(spaced, NavigationKind::Link).url, wire);
    EXPECT_EQ(f.ask(spaced, NavigationKind::Other, false).url, wire);
    EXPECT_EQ(f.tracker.loadFinished(spaced, LoadEnd::Succeeded).eventUrl, wire);
}

TEST(NavigationTracker, LoadedTextLeadsNowhereByARelativeAddress)
{
    // Relative addresses of loaded text resolve against its transport; in the blank document
    // it stands for they lead nowhere: refused, without an event.
    const QUrl relative(QStringLiteral("http://127.1.2.3:4000/quorvel-text/x.html"));
    Fixture f;
    // Once text A is shown and loaded, an address resolved against its transport host leads
    // nowhere. It is refused in the main frame and in frames.
    f.tracker.loadText(TextA);
    EXPECT_EQ(f.ask(TextA, NavigationKind::Typed).action, Action::Ask);
    f.tracker.urlChanged(TextA);
    f.tracker.loadFinished(TextA, LoadEnd::Succeeded);
    for (bool mainFrame : {true, false})
        EXPECT_EQ(f.tracker.navigationRequested(relative, NavigationKind::Link, mainFrame).action,
                  Action::Refuse);
    // A text asked for before the one now loading is dropped the same way, and the last one
    // keeps its event.
    const QUrl textC(QStringLiteral("http://127.1.2.3:4002/quorvel-text/cccc"));
    // Registering C and then B makes C an older text whose request is refused. B, the newest,
    // keeps its Ask and about:blank.
    f.tracker.loadText(textC);
    f.tracker.loadText(TextB);
    EXPECT_EQ(f.tracker.navigationRequested(textC, NavigationKind::Typed, true).action,
              Action::Refuse);
    EXPECT_EQ(f.ask(TextB, NavigationKind::Typed).url, QStringLiteral("about:blank"));
    // The shown text's own fragments stay its own.
    f.tracker.urlChanged(TextB);
    f.tracker.loadFinished(TextB, LoadEnd::Succeeded);
    // A link to a fragment of the shown text stays with that text and is not refused.
    QUrl fragment = TextB;
    fragment.setFragment(QStringLiteral("part"));
    EXPECT_NE(f.tracker.navigationRequested(fragment, NavigationKind::Link, true).action,
              Action::Refuse);
}
