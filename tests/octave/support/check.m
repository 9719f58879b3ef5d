function check(condition, what)
  % CHECK(CONDITION, WHAT)  Fails the running test, naming WHAT, unless CONDITION holds.
  if ~condition
    error('%s: failed: %s', test_name(), what);
  end
end
