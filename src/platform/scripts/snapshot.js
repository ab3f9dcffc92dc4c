// Document snapshot for the page analyzer. Runs in an isolated world of the analysed page and
// gathers, in one pass, what one analyzer category reads of the document model; returns it as
// JSON text. Every read the engine refuses becomes {"$e": reason} in place of its value, so
// the analyzer sees each failure where it reads. Called as this function applied to
// {category, frames, defaultCharset}.
(function (options) {
    'use strict';

    function reasonOf(error) {
        if (error && error.message)
            return String(error.message);
        return String(error);
    }

    function failure(reason) {
        return { '$e': reason };
    }

    function attempt(read) {
        try {
            return read();
        } catch (error) {
            return failure(reasonOf(error));
        }
    }

    // The engine's own member of an object, looked up on its prototypes and never on the
    // object itself: a page's names shadow what a document or a form holds ("<input name=id>"
    // is form.id, "<img name=cookie>" is document.cookie), never what their prototypes hold.
    // A getter is called on the object; a method comes back as the function. Undefined when no
    // prototype has the member.
    function builtIn(object, name) {
        for (var proto = Object.getPrototypeOf(object); proto !== null;
             proto = Object.getPrototypeOf(proto)) {
            var descriptor = Object.getOwnPropertyDescriptor(proto, name);
            if (descriptor)
                return descriptor.get ? descriptor.get.call(object) : descriptor.value;
        }
        return undefined;
    }

    function callBuiltIn(object, name, args) {
        var method = builtIn(object, name);
        if (typeof method !== 'function')
            throw new TypeError('The object has no method ' + name);
        return method.apply(object, args || []);
    }

    var HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';
    var getAttribute = Element.prototype.getAttribute;

    function tagOf(element) {
        return text(builtIn(element, 'tagName'));
    }

    function markupOf(element) {
        return text(builtIn(element, 'outerHTML'));
    }

    function isHtmlElement(element) {
        return builtIn(element, 'namespaceURI') === HTML_NAMESPACE;
    }

    function hasTag(element, names) {
        return names.indexOf(tagOf(element).toUpperCase()) >= 0;
    }

    // An attribute of that name in any letter case, or null.
    function attributeAnyCase(element, name) {
        var value = getAttribute.call(element, name);
        if (value !== null)
            return value;
        var lower = name.toLowerCase();
        var attributes = builtIn(element, 'attributes');
        for (var i = 0; attributes && i < attributes.length; i++) {
            if (attributes[i].name.toLowerCase() === lower)
                return attributes[i].value;
        }
        return null;
    }

    // The value of a direct param child of that name (any case): where a player object takes
    // its content address from.
    function paramValue(element, name) {
        var lower = name.toLowerCase();
        var children = builtIn(element, 'children');
        for (var i = 0; i < children.length; i++) {
            var child = children[i];
            if (tagOf(child).toUpperCase() !== 'PARAM')
                continue;
            var paramName = getAttribute.call(child, 'name');
            if (paramName !== null && paramName.toLowerCase() === lower)
                return getAttribute.call(child, 'value') || '';
        }
        return null;
    }

    // Where a player object takes a member from when no param or attribute has its own name:
    // the Flash player plays the movie param, else the src param, else the data attribute.
    var FALLBACKS = {
        movie: [function (element) { return paramValue(element, 'src'); },
                function (element) { return attributeAnyCase(element, 'data'); }]
    };

    // Members of the object element that this engine does not offer as properties; they read
    // as their attribute, empty when it is absent, as a reflected attribute does.
    var REFLECTED = {
        OBJECT: ['classid'],
        APPLET: ['classid', 'codebase']
    };

    // A member read by name: the element's own property (from its prototypes, so that no
    // control or name of the page stands in for it) when it is a text (or number or truth
    // value), else its attribute of that name in any case, else for an object element its
    // param child of that name; else the read fails.
    function member(element, name) {
        var value;
        try {
            value = builtIn(element, name);
        } catch (error) {
            return failure(reasonOf(error));
        }
        if (typeof value === 'string')
            return value;
        if (typeof value === 'number' || typeof value === 'boolean')
            return String(value);
        var attribute = attributeAnyCase(element, name);
        if (attribute !== null)
            return attribute;
        var tag = tagOf(element).toUpperCase();
        if (tag === 'OBJECT' || tag === 'APPLET') {
            var param = paramValue(element, name);
            if (param !== null)
                return param;
            var fallbacks = tag === 'OBJECT' ? FALLBACKS[name.toLowerCase()] || [] : [];
            for (var f = 0; f < fallbacks.length; f++) {
                var found = fallbacks[f](element);
                if (found !== null)
                    return found;
            }
            var reflected = REFLECTED[tag];
            if (reflected.indexOf(name.toLowerCase()) >= 0)
                return '';
        }
        return failure('The element ' + tagOf(element) + ' has no member "' + name + '"');
    }

    function text(value) {
        return value === null || value === undefined ? '' : String(value);
    }

    function pad(number) {
        return (number < 10 ? '0' : '') + number;
    }

    // The engine's date form of lastModified: MM/DD/YYYY, the date alone.
    function datePart(stamp) {
        var space = stamp.indexOf(' ');
        return space < 0 ? stamp : stamp.substring(0, space);
    }

    function dateOf(time) {
        var date = new Date(time);
        return pad(date.getMonth() + 1) + '/' + pad(date.getDate()) + '/' + date.getFullYear();
    }

    function properties(doc, win, out) {
        out.readyState = attempt(function () { return text(builtIn(doc, 'readyState')); });
        out.referrer = attempt(function () { return text(builtIn(doc, 'referrer')); });
        out.domain = attempt(function () { return text(builtIn(doc, 'domain')); });
        out.URL = attempt(function () { return text(builtIn(doc, 'URL')); });
        out.title = attempt(function () { return text(builtIn(doc, 'title')); });
        out.defaultCharset = text(options.defaultCharset);
        var entry = null;
        try {
            entry = win.performance.getEntriesByType('navigation')[0] || null;
        } catch (error) {
            entry = null;
        }
        // A document the engine did not fetch over HTTP (text loaded into the browser) has a
        // response record whose sizes are all 0: its size is unknown, not 0.
        var web = /^https?:$/.test(String(win.location.protocol));
        if (entry && !web && !entry.decodedBodySize)
            entry = null;
        if (entry) {
            out.fileSize = String(entry.decodedBodySize);
            out.fileCreatedDate = attempt(function () {
                return dateOf(win.performance.timeOrigin + entry.responseEnd);
            });
        } else {
            var none = failure('The engine keeps no response record for this document');
            out.fileSize = none;
            out.fileCreatedDate = none;
        }
        out.fileModifiedDate = attempt(function () {
            return datePart(text(builtIn(doc, 'lastModified')));
        });
        out.lastModified = attempt(function () { return text(builtIn(doc, 'lastModified')); });
        out.cookie = attempt(function () { return text(builtIn(doc, 'cookie')); });
    }

    function body(doc) {
        var element = builtIn(doc, 'body');
        if (!element)
            return failure('The document has no body');
        var parent = builtIn(element, 'parentElement');
        if (parent)
            return { parentElement: { outerHTML: markupOf(parent) } };
        return {
            parentElement: failure('The body has no parent element'),
            outerHTML: markupOf(element)
        };
    }

    var CONTROL_TAGS = ['IMG', 'INPUT', 'SELECT', 'TEXTAREA', 'BUTTON', 'OBJECT', 'EMBED',
                        'APPLET', 'IFRAME'];

    // The selection as a range: a text range with its markup, or a selected control, which is
    // not a text range.
    function selection(doc) {
        // Text selected inside a text box is text: the engine's selection only says which
        // control holds it.
        var active = builtIn(doc, 'activeElement');
        if (active && hasTag(active, ['INPUT', 'TEXTAREA'])) {
            try {
                var start = active.selectionStart;
                var end = active.selectionEnd;
                if (typeof start === 'number' && end > start)
                    return { range: { textRange: { htmlText: active.value.substring(start, end) } } };
            } catch (error) {
                // a box without a text selection (a check box)
            }
        }
        var selected = callBuiltIn(doc, 'getSelection');
        if (!selected || selected.rangeCount === 0)
            return { range: { textRange: { htmlText: '' } } };
        var range = selected.getRangeAt(0);
        if (range.collapsed)
            return { range: { textRange: { htmlText: '' } } };
        if (range.startContainer === range.endContainer &&
            range.endOffset - range.startOffset === 1) {
            var node = range.startContainer.childNodes[range.startOffset];
            if (node && node.nodeType === 1 && hasTag(node, CONTROL_TAGS))
                return { range: { textRange: failure('The selection is a control, not text') } };
        }
        var holder = callBuiltIn(doc, 'createElement', ['div']);
        holder.appendChild(range.cloneContents());
        return { range: { textRange: { htmlText: holder.innerHTML } } };
    }

    function collect(list, gather) {
        var out = new Array(list.length);
        for (var i = 0; i < list.length; i++)
            out[i] = attempt(gather.bind(null, list[i]));
        return out;
    }

    function links(doc, withMarkup) {
        return collect(builtIn(doc, 'links'), function (link) {
            if (!withMarkup)
                return { href: member(link, 'href') };
            return { outerHTML: markupOf(link), href: member(link, 'href') };
        });
    }

    function images(doc) {
        return collect(builtIn(doc, 'images'), function (image) {
            return {
                alt: member(image, 'alt'),
                title: member(image, 'title'),
                src: member(image, 'src'),
                outerHTML: markupOf(image)
            };
        });
    }

    function scripts(doc) {
        return collect(builtIn(doc, 'scripts'), function (script) {
            return { src: member(script, 'src'), outerHTML: markupOf(script) };
        });
    }

    function styleSheets(doc) {
        return attempt(function () {
            return collect(builtIn(doc, 'styleSheets'), function (sheet) {
                var owner = sheet.ownerNode;
                var id = owner ? builtIn(owner, 'id') : undefined;
                return {
                    id: typeof id === 'string' ? id : '',
                    href: text(sheet.href),
                    media: attempt(function () { return text(sheet.media.mediaText); }),
                    cssText: attempt(function () {
                        var rules = sheet.cssRules;
                        var parts = new Array(rules.length);
                        for (var i = 0; i < rules.length; i++)
                            parts[i] = rules[i].cssText;
                        return parts.join('\r\n');
                    })
                };
            });
        });
    }

    // object and applet elements, in document order. Only HTML elements are plug-in objects:
    // an element named object inside svg or math is not.
    function applets(doc, names) {
        var found = callBuiltIn(doc, 'querySelectorAll', ['object,applet']);
        var elements = [];
        for (var i = 0; i < found.length; i++) {
            if (isHtmlElement(found[i]))
                elements.push(found[i]);
        }
        return collect(elements, function (element) {
            var out = { outerHTML: markupOf(element) };
            for (var i = 0; i < names.length; i++)
                out[names[i]] = member(element, names[i]);
            return out;
        });
    }

    function embeds(doc) {
        return collect(builtIn(doc, 'embeds'), function (embed) {
            return { src: member(embed, 'src'), outerHTML: markupOf(embed) };
        });
    }

    // Every element's tag name; the src only of background sounds, the one element of the
    // collection the analyzer reads it from. A background sound's src is its attribute as
    // written, empty when it has none, as the element's own member reads.
    function allElements(doc) {
        return collect(builtIn(doc, 'all'), function (element) {
            var tag = tagOf(element);
            if (tag.toUpperCase() === 'BGSOUND')
                return { tagName: tag, src: text(attributeAnyCase(element, 'src')) };
            return { tagName: tag };
        });
    }

    // Video and audio elements with their source and track children, in document order: each
    // with the address it names (empty when it names none) and its markup. A source element
    // of a picture is no media.
    function mediaElements(doc) {
        var found = callBuiltIn(doc, 'querySelectorAll', ['video,audio,source,track']);
        var elements = [];
        for (var i = 0; i < found.length; i++) {
            var element = found[i];
            if (!isHtmlElement(element))
                continue;
            if (hasTag(element, ['SOURCE', 'TRACK'])) {
                var parent = builtIn(element, 'parentElement');
                if (!parent || !isHtmlElement(parent) || !hasTag(parent, ['VIDEO', 'AUDIO']))
                    continue;
            }
            elements.push(element);
        }
        return collect(elements, function (element) {
            var src = builtIn(element, 'src');
            return {
                tagName: tagOf(element),
                src: typeof src === 'string' ? src : '',
                outerHTML: markupOf(element)
            };
        });
    }

    function control(element) {
        var tag = tagOf(element);
        var out = {
            tagName: tag,
            name: member(element, 'name'),
            id: member(element, 'id'),
            type: member(element, 'type'),
            value: member(element, 'value'),
            outerHTML: markupOf(element)
        };
        if (tag === 'OBJECT') {
            out.data = member(element, 'data');
            out.classid = member(element, 'classid');
            out.codeBase = member(element, 'codeBase');
        }
        var type = typeof out.type === 'string' ? out.type.toLowerCase() : '';
        if (type === 'radio' || type === 'checkbox') {
            var parent = builtIn(element, 'parentNode');
            if (!parent || builtIn(parent, 'nodeType') !== 1) {
                out.parentNode = { tagName: failure('The parent node is not an element') };
            } else {
                out.parentNode = { tagName: tagOf(parent) };
                if (out.parentNode.tagName.toLowerCase() === 'label')
                    out.parentNode.outerHTML = markupOf(parent);
            }
        }
        return out;
    }

    function forms(doc) {
        return collect(builtIn(doc, 'forms'), function (form) {
            return {
                id: member(form, 'id'),
                name: member(form, 'name'),
                method: member(form, 'method'),
                action: member(form, 'action'),
                outerHTML: markupOf(form),
                elements: collect(builtIn(form, 'elements'), control)
            };
        });
    }

    // The element that holds a frame's window, found among the frame holders of the document.
    function frameElementOf(holders, frameWindow) {
        for (var i = 0; i < holders.length; i++) {
            try {
                if (holders[i].contentWindow === frameWindow)
                    return holders[i];
            } catch (error) {
                // a holder without a window
            }
        }
        return null;
    }

    function frameAddress(frameWindow, element) {
        try {
            return text(frameWindow.location.href);
        } catch (error) {
            // Another origin: the engine will not give the frame's current address, only the
            // one its element asked for.
            if (element) {
                var src = builtIn(element, 'src');
                return text(src !== undefined ? src : builtIn(element, 'data'));
            }
            return failure(reasonOf(error));
        }
    }

    function frameDocument(frameWindow, gather) {
        return attempt(function () {
            var doc = frameWindow.document;
            if (!doc)
                return failure('The frame has no document');
            if (!(doc instanceof frameWindow.HTMLDocument))
                return failure('The frame\'s document is not an HTML document');
            var out = {};
            gather(doc, frameWindow, out);
            return out;
        });
    }

    // The document's frames in document order, each with its address and, when gather is
    // given, what the category reads of its document. The engine's window.frames also holds the
    // documents that object and embed elements show; those are embedded objects, not frames:
    // only a window held by a frame or iframe element counts (an embed element does not even
    // name its window, so the test is by the frame elements).
    function frames(doc, win, gather) {
        var count = win.frames.length;
        var holders = callBuiltIn(doc, 'querySelectorAll', ['iframe,frame']);
        var out = [];
        for (var i = 0; i < count; i++) {
            var frameWindow = null;
            try {
                frameWindow = win.frames[i];
            } catch (error) {
                // read again below, where the failure is recorded
            }
            if (frameWindow && !frameElementOf(holders, frameWindow))
                continue;
            out.push(attempt(function () {
                var frameWindow = win.frames[i];
                if (!frameWindow)
                    return failure('The frame ' + i + ' has no browser');
                var entry = { LocationURL: frameAddress(frameWindow, frameElementOf(holders, frameWindow)) };
                if (gather)
                    entry.Document = frameDocument(frameWindow, gather);
                return entry;
            }));
        }
        return out;
    }

    function sourceOf(doc, win, out) {
        out.body = attempt(function () { return body(doc); });
    }

    function gatherCategory(doc, win, out) {
        switch (options.category) {
        case 'Properties':
            properties(doc, win, out);
            if (options.frames)
                out.frames = frames(doc, win, properties);
            break;
        case 'Links':
            out.links = attempt(function () { return links(doc, true); });
            break;
        case 'Images':
            out.images = attempt(function () { return images(doc); });
            break;
        case 'Forms':
            out.styleSheets = styleSheets(doc);
            out.sheetCharset = text(builtIn(doc, 'characterSet'));
            out.forms = attempt(function () { return forms(doc); });
            break;
        case 'Scripts':
            out.scripts = attempt(function () { return scripts(doc); });
            break;
        case 'CSS':
            out.styleSheets = styleSheets(doc);
            out.sheetCharset = text(builtIn(doc, 'characterSet'));
            break;
        case 'SourceCode':
            out.selection = attempt(function () { return selection(doc); });
            sourceOf(doc, win, out);
            if (options.frames)
                out.frames = frames(doc, win, sourceOf);
            break;
        case 'Flash':
            out.applets = attempt(function () {
                return applets(doc, ['codeBase', 'classid', 'Movie', 'type', 'data']);
            });
            out.embeds = attempt(function () { return embeds(doc); });
            break;
        case 'Media':
            out.applets = attempt(function () {
                return applets(doc, ['classid', 'FileName', 'Source', 'URL']);
            });
            out.embeds = attempt(function () { return embeds(doc); });
            out.links = attempt(function () { return links(doc, false); });
            out.all = attempt(function () { return allElements(doc); });
            out.mediaElements = attempt(function () { return mediaElements(doc); });
            break;
        case 'Frames':
            if (options.frames)
                out.frames = frames(doc, win, null);
            break;
        default:
            break;
        }
    }

    var root;
    try {
        if (!(document instanceof HTMLDocument)) {
            root = failure('The page\'s document is not an HTML document');
        } else {
            root = {};
            gatherCategory(document, window, root);
        }
    } catch (error) {
        root = failure(reasonOf(error));
    }
    return JSON.stringify(root);
})
