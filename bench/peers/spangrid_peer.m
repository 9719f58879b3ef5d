function spangrid_peer(file1, file2, M, N, dims, reps)
  % Octave side of spangrid_peer.sh: times the plug-in on the same points as scipy's cdist and
  % prints "key value" lines, with a checksum of the result.
  X1 = read_points(file1, M, dims);
  X2 = read_points(file2, N, dims);
  D = spangrid(X1, X2);   % loads the .mex outside the timing
  for k = 1:reps
    clear D;
    t = tic;
    D = spangrid(X1, X2);
    printf("octave_plugin_s %.9g\n", toc(t));
  end
  printf("octave_plugin_sum %.17g\n", sum(D(:)));
end

function X = read_points(file, rows, dims)
  fid = fopen(file, "r");
  X = fread(fid, [rows, dims], "double");
  fclose(fid);
end
