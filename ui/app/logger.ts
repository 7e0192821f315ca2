// The front end's logger. This first version only writes to the console;
// the buffered log files come with the logging service.
type Data = unknown;

function line(level: string, category: string, message: string, data?: Data): string {
  const base = `[${new Date().toISOString()}] [${level}] [${category}] ${message}`;
  return data === undefined ? base : `${base} | ${JSON.stringify(data)}`;
}

export const debugLog = {
  debug(category: string, message: string, data?: Data): void {
    console.debug(line('DEBUG', category, message, data));
  },
  info(category: string, message: string, data?: Data): void {
    console.info(line('INFO', category, message, data));
  },
  warn(category: string, message: string, data?: Data): void {
    console.warn(line('WARN', category, message, data));
  },
  error(category: string, message: string, data?: Data): void {
    console.error(line('ERROR', category, message, data));
  },
};
