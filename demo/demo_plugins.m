function files = demo_plugins(outdir)
  % DEMO_PLUGINS  A tour of the plug-ins in three sections, each with a figure in OUTDIR:
  %   point linking (demo_linking), models (demo_models), acquisition (demo_acquisition).
  % The figures are drawn off screen through gnuplot, so no display is needed.
  if nargin < 1
    outdir = fullfile('build', 'demo');
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  warning('off', 'Octave:gnuplot-graphics');
  warning('off', 'print:nogs');
  graphics_toolkit('gnuplot');
  set(0, 'defaultfigurevisible', 'off');

  tic;
  files = {demo_linking(outdir); demo_models(outdir); demo_acquisition(outdir)};
  printf('\nFigures (%.1f s in all):\n', toc);
  printf('  %s\n', files{:});
end
