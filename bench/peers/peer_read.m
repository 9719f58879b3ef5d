function a = peer_read(file, precision, shape)
  % PEER_READ(FILE, PRECISION, SHAPE)  The raw array the Python side of a peer script wrote (native
  % byte order): PRECISION as fread takes it, SHAPE Inf (all, one column) or [ROWS, COLUMNS].
  if nargin < 3
    shape = Inf;
  end
  fid = fopen(file, 'r');
  a = fread(fid, shape, precision);
  fclose(fid);
end
