// The one place where server markup is shown as markup: the body or summary
// of an article in the news dialog. It goes through DOMPurify (scripts, event
// handlers, frames, embedded objects and script addresses removed), with
// more taken out than its defaults take:
//   - elements that could restyle the page or act on it: style, form and
//     its controls (input, button, textarea, select), svg and math (their
//     own parsers have been a way round sanitisers);
//   - the attributes style, class and id: the page admits inline styles, and
//     its own classes and ids include fixed overlays (class "modal" or
//     "context-menu" would cover the window);
//   - the attribute for: a label in an article would work the window's own
//     check boxes (Always on Top, the pane filters) when clicked.
// A link keeps its address only when that is an absolute http or https
// address; it then asks for a new window, which the window shell hands to
// the desktop's browser. Any other link is left as plain text: the window
// itself never navigates.

import DOMPurify from 'dompurify';

const SANITIZE_OPTIONS = {
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'svg', 'math'],
  FORBID_ATTR: ['style', 'class', 'id', 'for'],
  RETURN_DOM_FRAGMENT: true,
};

// The address, as the browser reads it, when it is an absolute http or https
// address; else null.
export function webAddress(value) {
  if (typeof value !== 'string' || value === '') return null;
  let url;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

// The article's markup as a fragment of this document, safe to insert.
export function sanitizeArticleHtml(html) {
  const fragment = DOMPurify.sanitize(String(html), SANITIZE_OPTIONS);
  for (const link of fragment.querySelectorAll('a, area')) {
    const address = webAddress(link.getAttribute('href'));
    if (address) {
      link.setAttribute('target', '_blank');
      link.setAttribute('rel', 'noopener noreferrer');
    } else {
      link.removeAttribute('href');
      link.removeAttribute('target');
    }
  }
  return fragment;
}
