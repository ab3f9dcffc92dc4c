// Launcher of a POST with a chosen Referer: the engine sends a Referer only for navigations
// that a document starts, so this document (loaded at the Referer's address) posts a form of
// the body's fields to the target. Textareas keep any character of a value and, unlike hidden
// inputs, give a field named "_charset_" no special meaning.
function quorvelLaunchPost(action, fields) {
    var form = document.createElement('form');
    form.method = 'post';
    form.action = action;
    // Every byte maps to one character of windows-1252 and back, so the fields carry the
    // body's bytes.
    form.acceptCharset = 'windows-1252';
    form.enctype = 'application/x-www-form-urlencoded';
    for (var i = 0; i + 1 < fields.length; i += 2) {
        var field = document.createElement('textarea');
        field.name = fields[i];
        field.value = fields[i + 1];
        form.appendChild(field);
    }
    document.documentElement.appendChild(form);
    form.submit();
}
