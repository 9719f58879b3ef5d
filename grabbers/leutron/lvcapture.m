% LVCAPTURE  Image sequences from Leutron Vision PicPort Mono H4 frame grabbers.
%
%   LVCAPTURE drives a Leutron Vision set-up of PicPort Mono H4 grabber boards with
%   "Leutron_LV1000_Slave" cameras through the vendor's sequencer. The first input is a
%   command word; the first output is always the status, 1. Any failure is raised as an
%   error with a fixed message instead. A call refused for its inputs or for lack of memory
%   changes nothing: the grabber, its sequence and the remembered frame count, shutter time
%   and region stay as they were.
%
%   STATUS = LVCAPTURE('open', 0) finds the boards, reserves memory for a full-frame
%   sequence of two images (768-by-574 pixels), activates the sequencer and acquires once.
%   Only the board identifier 0 exists; the set-up needs two to four matching boards.
%   When 'open' fails the grabber stays in place, unusable: call LVCAPTURE('close') before
%   opening again (another 'open' says "Framegrabber is already open error").
%
%   [STATUS, IMAGES] = LVCAPTURE('grab', REGION, FRAMES, SHUTTER) acquires a sequence of
%   FRAMES image pairs (a whole number from 1 to 32767) of the region REGION = [X Y W H]
%   (one-based origin; the region acquired is (W+1)-by-(H+1) pixels, clamped to the camera
%   frame) with an exposure of SHUTTER microseconds (not negative; 100 to 83333 in steps
%   of 79.8 take effect), and returns the images as a
%   (W+1)-by-(H+1)-by-2*FRAMES uint8 array: IMAGES(x, y, k) is pixel x of line y of
%   image k. Trailing inputs may be left out: LVCAPTURE('grab') acquires again with the
%   current set-up, LVCAPTURE('grab', REGION) keeps the last frame count and shutter time
%   (initially 1 pair and 100000 microseconds). The stack holds the images the sequence
%   holds: after a new 'open' that is one full-frame pair until the next 'grab' with a
%   region. A grab whose sequencer has not finished in twice the time its images take
%   (each the longer of the 40 ms frame and the exposure) and one second more, or in 10
%   seconds if that is longer, fails with "General status error -1". A sequence larger
%   than the board's memory is refused with "Out of memory error".
%
%   STATUS = LVCAPTURE('close') stops the sequencer and releases the grabber.
%
%   STATUS = LVCAPTURE('live') and LVCAPTURE('live', PREFIX) show the camera in a window
%   and block until the window is closed: the prompt returns only then, and Ctrl-C or a
%   termination signal waits for it too. Snapshots are saved as PREFIX1.bmp, PREFIX2.bmp,
%   ... (PREFIX "image" when not given; the numbers start at 1 in each window); a snapshot
%   that cannot be written is reported in a message box and its number is used by the next
%   one that is. A file under the snapshot's name is replaced. 'live' is refused while a
%   grabber is open. A window that cannot use the boards stays empty and says why in its
%   title. In the window:
%     left click    start the sequence, or continue it
%     right click   stop the sequence and arm it again
%     +  /  -       exposure 1000 microseconds longer / shorter (40000 at first)
%     space         show the other image of the pair
%     s             save the image shown as the next snapshot
%   On Linux the window needs an X display (DISPLAY).
%
%   Messages:
%     Out of memory error                            the sequence does not fit the board
%     Framegrabber activation error                  the sequencer refused the set-up
%     Framegrabber is already open error             'open' or 'live' after 'open'
%     No framegrabber open error                     'grab' or 'close' without 'open'
%     No such framegrabber ID error                  another identifier than 0, or the
%                                                    boards and camera are not all there
%     Wrong type or number of input arguments error  missing, extra or unusable inputs
%                                                    (texts holding a NUL among them)
%     General status error -1                        a sequencer step failed
%     Live window error: no display to show it on    'live' without a window system
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:lvcapture:outOfMemory       Out of memory error
%     mexplugins:lvcapture:activationFailed  Framegrabber activation error
%     mexplugins:lvcapture:alreadyOpen       Framegrabber is already open error
%     mexplugins:lvcapture:notOpen           No framegrabber open error
%     mexplugins:lvcapture:noSuchGrabber     No such framegrabber ID error
%     mexplugins:lvcapture:badArguments      Wrong type or number of input arguments error
%     mexplugins:lvcapture:generalStatus     General status error -1
%     mexplugins:lvcapture:noDisplay         Live window error: no display to show it on
%     mexplugins:lvcapture:builtWithoutX11   Live window error: ... built without X11 ...
%
%   Example:
%     lvcapture('open', 0);
%     [~, images] = lvcapture('grab', [1 1 640 480], 3, 40000);   % 641x481x6
%     [~, images] = lvcapture('grab');                            % again, 6 images
%     lvcapture('close');
%
%   See also OLCAPTURE.
