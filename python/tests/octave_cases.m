function octave_cases(infile, outfile)
  % Runs every case of INFILE (written by test_octave.py) through the plug-ins and saves their
  % outputs: case k calls S.fk with S.ck_in1 .. S.ck_inN and keeps outputs 1 .. S.ck_nout.
  S = load(infile);
  out = struct();
  for k = 0:double(S.count) - 1
    prefix = sprintf('c%d_', k);
    args = cell(1, double(S.([prefix 'nin'])));
    for i = 1:numel(args)
      args{i} = S.(sprintf('%sin%d', prefix, i));
    end
    results = cell(1, double(S.([prefix 'nout'])));
    [results{:}] = feval(S.([prefix 'name']), args{:});
    for j = 1:numel(results)
      out.(sprintf('%sout%d', prefix, j)) = results{j};
    end
  end
  save('-v7', outfile, '-struct', 'out');
end
