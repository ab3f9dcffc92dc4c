// Compatibility for Quorvel's report pages, run in the page's own world before the report's
// scripts: gives frame and inline-frame elements a `document` (the document of their frame),
// which the form previews' scripts reach a frame's document through. Those scripts write the
// frame's document without closing it, which here would keep the report loading for ever:
// once the report is parsed, every frame document handed out that is still open is closed.
(function () {
    'use strict';
    var handedOut = [];
    function giveDocument(prototype) {
        if (!prototype || Object.getOwnPropertyDescriptor(prototype, 'document'))
            return;
        Object.defineProperty(prototype, 'document', {
            configurable: true,
            get: function () {
                var frameDocument = this.contentDocument;
                if (frameDocument && handedOut.indexOf(frameDocument) < 0)
                    handedOut.push(frameDocument);
                return frameDocument;
            }
        });
    }
    giveDocument(window.HTMLIFrameElement && window.HTMLIFrameElement.prototype);
    giveDocument(window.HTMLFrameElement && window.HTMLFrameElement.prototype);
    document.addEventListener('DOMContentLoaded', function () {
        for (var i = 0; i < handedOut.length; i++) {
            try {
                if (handedOut[i].readyState === 'loading')
                    handedOut[i].close();
            } catch (error) {
                // a frame that has gone away
            }
        }
    });
})();
