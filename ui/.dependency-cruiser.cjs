// The front end's layers, lowest first. A file imports only its own layer and
// the layers below it; main.tsx sits on top of them all. ui/README.md says
// what each layer holds and where a new file goes.
const LAYERS = ['base', 'platform', 'services', 'ai', 'tools', 'agents', 'views', 'app'];

const folder = (layer) => `^${layer}/`;

const importsOnlyDown = LAYERS.map((layer, index) => ({
  name: `${layer}-imports-only-down`,
  comment: `${layer}/ imports only ${LAYERS.slice(0, index + 1).join(', ')}`,
  severity: 'error',
  from: { path: folder(layer) },
  // main.tsx sits above app/.
  to: { path: [...LAYERS.slice(index + 1).map(folder), '^main\\.tsx$'] },
}));

module.exports = {
  forbidden: [
    ...importsOnlyDown,
    {
      name: 'on-a-layer',
      comment: 'every local module lives in one of the layers (tests of the whole program are the exception)',
      severity: 'error',
      from: {},
      to: { dependencyTypes: ['local'], pathNot: [...LAYERS.map(folder), '^\\.\\./tests/'] },
    },
    {
      name: 'no-circular',
      comment: 'modules that import each other, directly or round about',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'no-folder-circles',
      comment: 'folders that import each other, directly or round about',
      severity: 'error',
      scope: 'folder',
      from: {},
      to: { circular: true },
    },
  ],
  options: {
    // Type-only imports count: a layer may not even name the types of a higher one.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    // A test may import any layer.
    exclude: { path: ['\\.test\\.tsx?$', '^node_modules/', '^dist/'] },
    doNotFollow: { path: ['node_modules'] },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.mjs', '.js', '.json'] },
  },
};
