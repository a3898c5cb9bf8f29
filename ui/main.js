// Page script: loaded as a module after the markup.
document.documentElement.dataset.ready = "1";
