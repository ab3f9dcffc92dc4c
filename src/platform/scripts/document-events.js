// Document events for the browser control. Runs at document creation in the isolated world of
// every frame and reports, as console messages marked with a token: the creation of each
// top-level document (its address and whether it is HTML), and the entry list of each form
// post before the post's navigation starts. It also gives loaded text its "about:blank" face
// in this world. The page's scripts live in another world: they
// cannot see the token, forge a message or change these listeners.
(function () {
    var token = '__QUORVEL_EVENTS_TOKEN__';
    function send(message) {
        console.debug(token + JSON.stringify(message));
    }
    if (window === window.top) {
        send({kind: 'document', url: location.href,
              html: /^(text\/|application\/xhtml)/.test(document.contentType)});
    }
    // Text loaded into the control stands for a document at "about:blank" with no response of
    // its own: so the program's reads in this world see it. The page's scripts, in their own
    // world, see the document as the engine made it.
    if (window === window.top && /^127\./.test(location.hostname) &&
            /^\/quorvel-text\/[0-9a-f]{32}$/.test(location.pathname)) {
        var constant = function (name, value) {
            Object.defineProperty(document, name, {configurable: true, get: function () {
                return value;
            }});
        };
        constant('URL', 'about:blank');
        constant('documentURI', 'about:blank');
        constant('domain', '');
        constant('referrer', '');
        var entriesByType = performance.getEntriesByType.bind(performance);
        performance.getEntriesByType = function (type) {
            return type === 'navigation' ? [] : entriesByType(type);
        };
    }
    var submitter = null;
    // A submit button may name its own address, method and encoding; only the submit event
    // tells which button it was.
    window.addEventListener('submit', function (e) {
        submitter = e.submitter || null;
    }, true);
    window.addEventListener('formdata', function (e) {
        var form = e.target;
        var s = submitter && submitter.form === form ? submitter : null;
        submitter = null;
        var method = s && s.hasAttribute('formmethod') ? s.formMethod : form.method;
        if (String(method).toLowerCase() !== 'post')
            return;
        var entries = [];
        e.formData.forEach(function (value, name) {
            if (typeof value === 'string')
                entries.push({name: name, value: value});
            else
                entries.push({name: name, file: value.name, type: value.type});
        });
        send({
            kind: 'form',
            action: s && s.hasAttribute('formaction') ? s.formAction : form.action,
            enctype: s && s.hasAttribute('formenctype') ? s.formEnctype : form.enctype,
            formMethod: form.method,
            acceptCharset: form.acceptCharset,
            charset: document.characterSet,
            entries: entries
        });
    });
})();
