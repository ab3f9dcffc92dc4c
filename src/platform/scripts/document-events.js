// Document events for the browser control. Runs at document creation in the isolated world of
// every frame and reports, as console messages marked with a token: the creation of each
// top-level document (its address and whether it is HTML), and the entry list of each form
// post before the post's navigation starts. The page's scripts live in another world: they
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
