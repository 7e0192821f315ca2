// The seven project templates of the template panel: what each one writes and
// runs. Text files end with a line feed; JSON files have two-space indentation
// and no final line feed. The scaffolders of the npm registry run at the
// version their setting names, never at whatever was published last.
import { templatePanelLines } from '../../platform/commandLines';
import { getSetting } from '../../platform/settings';

export type TemplateCategory = 'frontend' | 'backend' | 'fullstack' | 'mobile' | 'tool';

export interface TemplateFile {
  /** Relative to the project folder, "/" separators. */
  path: string;
  content: string;
}

export interface ProjectTemplate {
  id: string;
  name: string;
  description: string;
  /** The card's icon, an emoji. */
  icon: string;
  category: TemplateCategory;
  techStack: string[];
  /** Command lines, run in order in the project folder. */
  commands: string[];
  files: TemplateFile[];
}

const lines = (...l: string[]): string => `${l.join('\n')}\n`;
const json = (value: unknown): string => JSON.stringify(value, null, 2);

const EXPRESS_INDEX = lines(
  "import express from 'express';",
  "import dotenv from 'dotenv';",
  '',
  'dotenv.config();',
  '',
  'const app = express();',
  'const PORT = process.env.PORT || 3000;',
  '',
  'app.use(express.json());',
  '',
  "app.get('/', (_req, res) => {",
  "  res.json({ message: 'API laeuft', version: '1.0.0' });",
  '});',
  '',
  "app.get('/api/health', (_req, res) => {",
  "  res.json({ status: 'ok', timestamp: new Date().toISOString() });",
  '});',
  '',
  'app.listen(PORT, () => {',
  '  console.log(`Server laeuft auf Port ${PORT}`);',
  '});',
);

const EXPRESS_TSCONFIG = json({
  compilerOptions: {
    target: 'ES2022',
    module: 'commonjs',
    outDir: './dist',
    rootDir: './src',
    strict: true,
    esModuleInterop: true,
    resolveJsonModule: true,
  },
  include: ['src/**/*'],
});

const FLASK_APP = lines(
  'from flask import Flask, jsonify',
  'from flask_cors import CORS',
  '',
  'app = Flask(__name__)',
  'CORS(app)',
  '',
  '',
  "@app.route('/')",
  'def index():',
  "    return jsonify({'message': 'API laeuft', 'version': '1.0.0'})",
  '',
  '',
  "@app.route('/api/health')",
  'def health():',
  "    return jsonify({'status': 'ok'})",
  '',
  '',
  "if __name__ == '__main__':",
  '    app.run(debug=True, port=5000)',
);

const NODE_CLI_INDEX = lines(
  '#!/usr/bin/env node',
  "import { Command } from 'commander';",
  '',
  'const program = new Command();',
  '',
  'program',
  "  .name('my-cli')",
  "  .description('CLI Tool Beschreibung')",
  "  .version('1.0.0');",
  '',
  'program',
  "  .command('hello')",
  "  .description('Sagt Hallo')",
  "  .argument('[name]', 'Dein Name', 'Welt')",
  '  .action((name: string) => {',
  "    console.log('Hallo, ' + name + '!');",
  '  });',
  '',
  'program.parse();',
);

const NODE_CLI_PACKAGE = json({
  name: 'my-cli',
  version: '1.0.0',
  type: 'module',
  bin: { 'my-cli': './dist/index.js' },
  scripts: { build: 'tsc', dev: 'tsx src/index.ts' },
  dependencies: { commander: '^12.0' },
  devDependencies: { typescript: '^5.5', tsx: '^4.19' },
});

const NPM_INIT = 'npm init -y';

/** The seven templates, in their order, with the scaffolder versions of the settings now. */
export function projectTemplates(): ProjectTemplate[] {
  const { scaffolder, venv } = templatePanelLines;
  return [
    {
      id: 'react-ts',
      name: 'React + TypeScript',
      description: 'Vite-basiertes React-Projekt mit TypeScript und ESLint',
      icon: '⚛️',
      category: 'frontend',
      techStack: ['react', 'typescript', 'vite'],
      commands: [
        scaffolder('npm create', 'vite', getSetting('CREATE_VITE_VERSION'), '. -- --template react-ts'),
        'npm install',
      ],
      files: [],
    },
    {
      id: 'next-ts',
      name: 'Next.js App',
      description: 'Next.js 15 mit App Router, TypeScript und Tailwind',
      icon: '▲',
      category: 'fullstack',
      techStack: ['nextjs', 'react', 'typescript', 'tailwind'],
      commands: [
        scaffolder(
          'npx',
          'create-next-app',
          getSetting('CREATE_NEXT_APP_VERSION'),
          '. --typescript --tailwind --app --eslint --src-dir --use-npm',
        ),
      ],
      files: [],
    },
    {
      id: 'express-ts',
      name: 'Express.js API',
      description: 'Express REST API mit TypeScript, nodemon und dotenv',
      icon: '🚂',
      category: 'backend',
      techStack: ['express', 'typescript', 'nodejs'],
      commands: [NPM_INIT],
      files: [
        { path: 'src/index.ts', content: EXPRESS_INDEX },
        { path: 'tsconfig.json', content: EXPRESS_TSCONFIG },
        { path: '.env', content: lines('PORT=3000', 'NODE_ENV=development') },
        { path: '.gitignore', content: lines('node_modules/', 'dist/', '.env') },
      ],
    },
    {
      id: 'flask-api',
      name: 'Flask API',
      description: 'Python Flask REST API mit Blueprints und SQLAlchemy',
      icon: '🐍',
      category: 'backend',
      techStack: ['python', 'flask', 'sqlalchemy'],
      commands: [venv()],
      files: [
        { path: 'app.py', content: FLASK_APP },
        {
          path: 'requirements.txt',
          content: lines('flask>=3.0', 'flask-cors>=4.0', 'flask-sqlalchemy>=3.1', 'python-dotenv>=1.0'),
        },
        { path: '.gitignore', content: lines('venv/', '__pycache__/', '*.pyc', '.env') },
      ],
    },
    {
      id: 'tauri-react',
      name: 'Tauri 2 Desktop App',
      description: 'Tauri 2 mit React Frontend und Rust Backend',
      icon: '🖥️',
      category: 'fullstack',
      techStack: ['tauri', 'react', 'typescript', 'rust'],
      commands: [
        scaffolder(
          'npm create',
          'tauri-app',
          getSetting('CREATE_TAURI_APP_VERSION'),
          '. -- --template react-ts --manager npm',
        ),
      ],
      files: [],
    },
    {
      id: 'django-api',
      name: 'Django REST API',
      description: 'Django REST Framework mit JWT Auth und PostgreSQL',
      icon: '🎸',
      category: 'backend',
      techStack: ['python', 'django', 'drf', 'postgresql'],
      commands: [venv()],
      files: [
        {
          path: 'requirements.txt',
          content: lines(
            'django>=5.0',
            'djangorestframework>=3.15',
            'django-cors-headers>=4.3',
            'djangorestframework-simplejwt>=5.3',
            'psycopg2-binary>=2.9',
            'python-dotenv>=1.0',
          ),
        },
        { path: '.gitignore', content: lines('venv/', '__pycache__/', '*.pyc', '.env', 'db.sqlite3', 'media/') },
      ],
    },
    {
      id: 'node-cli',
      name: 'Node.js CLI Tool',
      description: 'Kommandozeilen-Tool mit Commander.js und TypeScript',
      icon: '⌨️',
      category: 'tool',
      techStack: ['nodejs', 'typescript', 'cli'],
      commands: [NPM_INIT],
      files: [
        { path: 'src/index.ts', content: NODE_CLI_INDEX },
        { path: 'package.json', content: NODE_CLI_PACKAGE },
      ],
    },
  ];
}

/** The category buttons: label and category (null: all). */
export const TEMPLATE_CATEGORIES: ReadonlyArray<{ label: string; category: TemplateCategory | null }> = [
  { label: 'Alle', category: null },
  { label: 'Frontend', category: 'frontend' },
  { label: 'Backend', category: 'backend' },
  { label: 'Fullstack', category: 'fullstack' },
  { label: 'Desktop/Mobile', category: 'mobile' },
  { label: 'Tools', category: 'tool' },
];

/** Keeps letters, digits, "_" and "-" of a typed project name. */
export function cleanProjectName(typed: string): string {
  return typed.replace(/[^A-Za-z0-9_-]/g, '');
}

