// Answers one message; the end-to-end tests start it to check that workers
// load from the app's own origin.
self.onmessage = (e) => self.postMessage({ echo: e.data, origin: self.location.origin });
