function spangrid_peer(file1, file2, M, N, dims, reps)
  % Octave side of spangrid_peer.sh: times the plug-in on the same points as scipy's cdist and
  % prints "key value" lines, with a checksum of the result. Keys start with "octave_hugetlb_"
  % when Octave runs with glibc's huge-page setting, else with "octave_".
  prefix = "octave";
  if (! isempty (strfind (getenv ("GLIBC_TUNABLES"), "glibc.malloc.hugetlb=1")))
    prefix = "octave_hugetlb";
  end
  X1 = peer_read(file1, 'double', [M, dims]);
  X2 = peer_read(file2, 'double', [N, dims]);
  D = spangrid(X1, X2);   % loads the .mex outside the timing
  for k = 1:reps
    clear D;
    t = tic;
    D = spangrid(X1, X2);
    printf("%s_plugin_s %.9g\n", prefix, toc(t));
  end
  % What the host itself takes to make and fill a fresh matrix of the same size: a floor for
  % any plug-in, since Octave copies every returned matrix into memory of its own.
  clear D;
  for k = 1:reps
    clear A;
    t = tic;
    A = ones(M, N);
    printf("%s_ones_s %.9g\n", prefix, toc(t));
  end
  clear A;
  D = spangrid(X1, X2);
  printf("%s_plugin_sum %.17g\n", prefix, sum(D(:)));
end
