function demo_plugins()
  % A short tour of the plug-ins, run in Octave.
  disp('spangridcut: distances up to 1.5 between two small point sets');
  X1 = [0 0; 1 0; 5 5]
  X2 = [0 0; 1 1]
  D = spangridcut(X1, X2, 1.5)
  disp('The coincident pair (1,1) holds 1e-10, so it stays distinguishable from an absent pair;');
  disp('point 3 of X1 is farther than 1.5 from both points of X2 and has no entries.');
  full(D)
  disp('spangrid: every distance; offsetgrid: the x and y differences, second set minus first');
  S = spangrid(X1, X2)
  [DX, DY] = offsetgrid(X1, X2)
  disp('Squares that would overflow or underflow do not: points 1e200 and 1e-170 apart.');
  spangrid([0 0], [1e200 0; 1e-170 0])
  disp('olcapture: one frame from the simulated board (one board, 640 by 480, 1 byte per pixel)');
  [status, isOpen] = olcapture('open')
  olcapture('print');
  [status, isOpen, img, used] = olcapture('grab', [101 51 99 49]);
  disp('A 100-by-50 rectangle from column 101, row 51, one byte per pixel along the first dimension:');
  size(img)
  used'
  [status, isOpen] = olcapture('close')
  disp('lvcapture: a sequence of 3 image pairs of a 641-by-481 region from the simulated sequencer');
  status = lvcapture('open', 0)
  [status, images] = lvcapture('grab', [1 1 640 480], 3, 40000);
  size(images)
  disp('The simulated camera shows x + 3*y + 29*k (mod 256) at column x, line y of image k:');
  images(1:4, 1:3, 2)
  status = lvcapture('close')
end
