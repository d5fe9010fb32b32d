; Helpers of the GIMP batch tests. Each fixture is loaded once; each case runs
; one of the plug-in's procedures on a copy of a fixture and exports the layer,
; and its outcome goes to a report file that the test program reads (one line
; per case). A plug-in start costs GIMP a process, so the helpers start as few
; file plug-ins as they can.

(define zevra-report-port #f)
(define zevra-fixtures '())

(define (zevra-open-report path) (set! zevra-report-port (open-output-file path)))
(define (zevra-close-report) (close-output-port zevra-report-port))

(define (zevra-report name . words)
  (display name zevra-report-port)
  (for-each (lambda (word) (display " " zevra-report-port) (display word zevra-report-port)) words)
  (newline zevra-report-port))

; (ok . value) or (error message ...): a failing procedure call is caught and
; its message kept, where Script-Fu's own catch would drop it.
(define (zevra-try thunk)
  (call/cc
    (lambda (return)
      (set! *error-hook* (lambda message (set! *error-hook* throw) (return (cons 'error message))))
      (let ((value (thunk)))
        (set! *error-hook* throw)
        (cons 'ok value)))))

(define (zevra-load path) (car (gimp-file-load RUN-NONINTERACTIVE path path)))
(define (zevra-layer image) (car (gimp-image-get-active-layer image)))

; No gamma, time or comment chunks; the colour of transparent pixels is kept.
(define (zevra-export image drawable path)
  (file-png-save2 RUN-NONINTERACTIVE image drawable path path 0 9 0 0 0 0 0 0 1))

; A layer mask painted with a gray file: GIMP keeps masks linear, so the mask
; holds what GIMP made of the file, and it is exported to mask-output as GIMP
; (and the plug-in) reads it gamma-encoded.
(define (zevra-add-mask image layer mask-path mask-output)
  (let ((source (car (gimp-file-load-layer RUN-NONINTERACTIVE image mask-path)))
        (mask (car (gimp-layer-create-mask layer ADD-MASK-WHITE))))
    (gimp-layer-add-mask layer mask)
    (gimp-image-insert-layer image source 0 -1)
    (gimp-edit-copy source)
    (gimp-floating-sel-anchor (car (gimp-edit-paste mask FALSE)))
    (gimp-image-remove-layer image source)
    (gimp-image-set-active-layer image layer)
    (zevra-export image mask mask-output)))

; A fixture under a name of its own, with a layer mask if mask-path is a file.
(define (zevra-fixture key path mask-path mask-output)
  (let* ((image (zevra-load path))
         (layer (zevra-layer image)))
    (if mask-path (zevra-add-mask image layer mask-path mask-output))
    (gimp-image-clean-all image)
    (set! zevra-fixtures (cons (cons key image) zevra-fixtures))))

(define (zevra-copy key) (car (gimp-image-duplicate (cdr (assoc key zevra-fixtures)))))

; One case: on a copy of the fixture, run (a procedure of the image and its
; layer), then after (of the image), export, and report "NAME ok" or
; "NAME error MESSAGE".
(define (zevra-case name key run after output)
  (let* ((image (zevra-copy key))
         (layer (zevra-layer image))
         (outcome (zevra-try (lambda () (run image layer)))))
    (after image)
    (zevra-export image (zevra-layer image) output)
    (if (eq? (car outcome) 'ok)
        (zevra-report name "ok")
        (zevra-report name "error" (cadr outcome)))
    (gimp-image-delete image)))

; Refocus's depth map from a gray file: a layer under the photograph, or the
; same pasted into a channel; the photograph stays the active layer. Gives
; the map's drawable.
(define (zevra-map-layer image layer path)
  (let ((map (car (gimp-file-load-layer RUN-NONINTERACTIVE image path))))
    (gimp-image-insert-layer image map 0 1)
    (gimp-item-set-name map "depth")
    (gimp-image-set-active-layer image layer)
    map))

(define (zevra-map-channel image layer path)
  (let* ((source (zevra-map-layer image layer path))
         (channel (car (gimp-channel-new image (car (gimp-drawable-width source))
                                         (car (gimp-drawable-height source)) "depth" 100 '(0 0 0)))))
    (gimp-image-insert-channel image channel 0 0)
    (gimp-edit-copy source)
    (gimp-floating-sel-anchor (car (gimp-edit-paste channel FALSE)))
    (gimp-image-remove-layer image source)
    (gimp-image-set-active-layer image layer)
    channel))
