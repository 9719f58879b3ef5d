%!test
%! ## The simulated rig: the camera shows x + 3*y + 29*k (mod 256) at column x, line y of image k.
%! assert (lvcapture ('open', 0), 1);
%! unwind_protect
%!   [status, images] = lvcapture ('grab', [11 21 99 49], 2, 40000);
%!   assert (status, 1);
%!   assert (class (images), "uint8");
%!   assert (size (images), [100 50 4]);
%!   [x, y, k] = ndgrid (10:109, 20:69, 0:3);
%!   assert (images, uint8 (mod (x + 3 * y + 29 * k, 256)));
%! unwind_protect_cleanup
%!   assert (lvcapture ('close'), 1);
%! end_unwind_protect
%!error <No framegrabber open error> lvcapture ('close')
