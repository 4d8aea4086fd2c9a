// The function web/tamrak.js gives the module as an import (env.tamrak_web_read):
// declared here so that the linker knows it comes from JavaScript.
mergeInto(LibraryManager.library, {
  tamrak_web_read: function () {},
});
