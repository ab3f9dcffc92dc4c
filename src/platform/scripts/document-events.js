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
    function isLoadedText(w) {
        try {
            return /^127\./.test(w.location.hostname) &&
                /^\/quorvel-text\/[0-9a-f]{32}$/.test(w.location.pathname);
        } catch (e) {
            return false; // a frame of another origin
        }
    }
    // Addresses in loaded text resolve as they would in "about:blank": against a base element
    // of the text, else not at all. The engine resolves them against the text's transport;
    // here, where the program reads them, such an address reads as written instead.
    function readAsInBlank(textOrigin) {
        var prefix = textOrigin + '/';
        function asWritten(written) {
            if (written === null || /^\s*$/.test(written))
                return 'about:blank';
            return /^\s*#/.test(written) ? 'about:blank' + written.trim() : written;
        }
        function reflect(type, name, attribute) {
            var proto = window[type] && window[type].prototype;
            var d = proto && Object.getOwnPropertyDescriptor(proto, name);
            if (!d || !d.get)
                return;
            Object.defineProperty(proto, name, {configurable: true, enumerable: d.enumerable,
                set: d.set, get: function () {
                    var value = d.get.call(this);
                    if (typeof value !== 'string' || value.indexOf(prefix) !== 0)
                        return value;
                    var owner = this instanceof StyleSheet ? this.ownerNode : this;
                    return asWritten(owner && owner.getAttribute ?
                        owner.getAttribute(attribute) : null);
                }});
        }
        [['HTMLAnchorElement', 'href'], ['HTMLAreaElement', 'href'],
         ['HTMLLinkElement', 'href'], ['HTMLBaseElement', 'href'],
         ['HTMLImageElement', 'src'], ['HTMLImageElement', 'currentSrc', 'src'],
         ['HTMLImageElement', 'longDesc'], ['HTMLScriptElement', 'src'],
         ['HTMLIFrameElement', 'src'], ['HTMLIFrameElement', 'longDesc'],
         ['HTMLFrameElement', 'src'], ['HTMLFrameElement', 'longDesc'],
         ['HTMLEmbedElement', 'src'], ['HTMLInputElement', 'src'],
         ['HTMLMediaElement', 'src'], ['HTMLMediaElement', 'currentSrc', 'src'],
         ['HTMLSourceElement', 'src'], ['HTMLTrackElement', 'src'],
         ['HTMLVideoElement', 'poster'], ['HTMLObjectElement', 'data'],
         ['HTMLFormElement', 'action'], ['HTMLButtonElement', 'formAction', 'formaction'],
         ['HTMLInputElement', 'formAction', 'formaction'], ['HTMLQuoteElement', 'cite'],
         ['HTMLModElement', 'cite'], ['StyleSheet', 'href'], ['Node', 'baseURI', 'x-none']
        ].forEach(function (r) {
            reflect(r[0], r[1], r[2] || r[1].toLowerCase());
        });
    }
    if (isLoadedText(window)) {
        readAsInBlank(location.origin);
    } else if (location.protocol === 'about:' && window !== window.top &&
               isLoadedText(window.top)) {
        readAsInBlank(window.top.location.origin); // a frame the text writes into
    }
    if (window === window.top && isLoadedText(window)) {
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
