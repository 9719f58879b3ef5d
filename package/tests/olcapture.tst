%!test
%! ## The simulated board: one 640-by-480 board, one byte per pixel, a known pattern.
%! clear olcapture
%! [status, isOpen] = olcapture ('open');
%! unwind_protect
%!   assert ([status, isOpen], [1, 1]);
%!   report = evalc ("olcapture ('print');");
%!   assert (! isempty (strfind (report, "Frame Width x Height: 640 x 480")));
%!   [status, isOpen, img, used] = olcapture ('grab', [101 51 99 49]);
%!   assert ([status, isOpen], [1, 1]);
%!   assert (class (img), "uint8");
%!   assert (size (img), [1 100 50]);
%!   assert (used(:)', [101 51 99 49]);
%!   [X, Y] = ndgrid (100:199, 50:99);   # zero-based column and row of frame 1
%!   assert (reshape (img, 100, 50), uint8 (mod (X .^ 2 + 3 * Y .^ 2 + 7 * X .* Y + 13 * (X + 1) + 29 * Y + 17, 251)));
%! unwind_protect_cleanup
%!   [status, isOpen] = olcapture ('close');
%! end_unwind_protect
%! assert ([status, isOpen], [1, 0]);
%!error <region must be a real double vector of 4 elements>
%! olcapture ('open');
%! unwind_protect
%!   olcapture ('grab', [1 2 3]);
%! unwind_protect_cleanup
%!   olcapture ('close');
%! end_unwind_protect
