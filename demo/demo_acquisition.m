function file = demo_acquisition(outdir)
  % Acquisition: both frame-grabber plug-ins on their simulated rigs (Linux builds drive
  % simulations of the vendors' libraries and boards): open, report, grab a region, close.
  printf('\n== Acquisition: olcapture and lvcapture on simulated rigs\n');
  printf('olcapture: one simulated OLFG32 board, 640 by 480, one byte per pixel\n');
  [status, isOpen] = olcapture('open');
  printf('open: status %d, open %d; the board reports:\n', status, isOpen);
  olcapture('print');
  [status, isOpen, img, used] = olcapture('grab', [101 51 299 199]);
  printf('grab [101 51 299 199]: status %d, a %s %s array, region used [%s]\n', status, ...
         mat2str(size(img)), class(img), num2str(used(:)'));
  [status, isOpen] = olcapture('close');
  printf('close: status %d, open %d\n', status, isOpen);

  printf('lvcapture: a simulated Leutron sequencer with PicPort Mono H4 boards and a 768-by-574 camera\n');
  status = lvcapture('open', 0);
  printf('open: status %d\n', status);
  [status, images] = lvcapture('grab', [101 51 399 299], 3, 40000);
  printf('grab 3 image pairs of [101 51 399 299] at 40000 us: status %d, a %s %s stack\n', status, ...
         mat2str(size(images)), class(images));
  status = lvcapture('close');
  printf('close: status %d\n', status);
  try
    lvcapture('grab');
  catch err
    printf('grab after close is refused: "%s"\n', err.message);
  end

  fig = figure('visible', 'off', 'position', [0 0 1000 380]);
  colormap(gray(256));
  subplot(1, 3, 1);
  image(squeeze(img)');
  axis image;
  title(sprintf('olcapture: region %d x %d', size(img, 2), size(img, 3)));
  for k = 1:2
    subplot(1, 3, k + 1);
    image(double(images(:, :, k))');
    axis image;
    title(sprintf('lvcapture: image %d of %d', k, size(images, 3)));
  end
  file = fullfile(outdir, 'acquisition.png');
  print(fig, '-dpngcairo', '-r90', file);
  close(fig);
end
