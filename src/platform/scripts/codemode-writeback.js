// Code mode's write-back: the markup edited in the code view becomes the body of the browser's
// document, which is not reloaded. Runs in the isolated world as a function expression called
// with the markup; answers "" when done, else the error's message.
(function (markup) {
    try {
        if (typeof document.clear === 'function')
            document.clear();
        if (!document.body)
            return 'The document has no body';
        document.body.innerHTML = markup;
        return '';
    } catch (e) {
        return String(e && e.message ? e.message : e);
    }
})
