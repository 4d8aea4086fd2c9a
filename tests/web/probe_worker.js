// A worker that tries to reach another origin (the `target` of its URL's
// query) and says whether it could: served beside the page by the browser
// test, under the page's policy, to show that the policy binds workers too.
const target = new URL(self.location.href).searchParams.get("target");
fetch(target, { mode: "no-cors", cache: "no-store" }).then(
  () => self.postMessage("reached"),
  () => self.postMessage("blocked"),
);
