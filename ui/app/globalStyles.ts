// The one global style sheet: tokens and global rules first, then every
// component family. A family comes with the components that use it as a file
// named <name>.family.css anywhere in the front end; the build joins them all,
// in path order, into one sheet.
import.meta.glob('./styles/base.css', { eager: true });
import.meta.glob(['../**/*.family.css', '!../node_modules/**', '!../dist/**'], { eager: true });
